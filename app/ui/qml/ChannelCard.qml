import QtQuick
import Mossgate.Ui

// The card about the music makers. For now it shows who they are; the link
// buttons come with the channel card's own work.
Rectangle {
    id: card

    required property QtObject controller
    required property url imagesFolder

    implicitHeight: identity.implicitHeight + 32
    radius: 22
    color: Theme.alpha(Theme.panel, 0.93)
    border.color: Theme.alpha(Theme.warmAccent, 0.5)

    Row {
        id: identity
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 16
        spacing: 13

        CoverImage {
            width: 58
            height: 58
            radius: 29
            source: card.imagesFolder + "quorvel-avatar.png"
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: identity.width - x
            Text {
                text: "OFFICIAL YOUTUBE CHANNEL"
                color: Theme.accent
                font.pixelSize: 10
                font.weight: Font.Black
                font.letterSpacing: 1.05
            }
            Item { width: 1; height: 3 }
            Text {
                width: parent.width
                text: "Quorvel"
                color: Theme.textPrimary
                font.pixelSize: 19
                font.weight: Font.Black
                elide: Text.ElideRight
            }
            Item { width: 1; height: 2 }
            Text {
                text: "Pellick tracks / garage-radio energy"
                color: Theme.textMuted
                font.pixelSize: 12
            }
        }
    }
}
