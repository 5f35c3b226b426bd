import QtQuick
import Mossgate.Ui

// The tracks that are new since the listener's previous visit. For now it
// counts them; the chips and "Mark seen" come with the card's own work.
Rectangle {
    id: card

    required property QtObject controller

    implicitHeight: content.implicitHeight + 32
    radius: 18
    color: Theme.alpha(Theme.panel, 0.95)
    border.color: Theme.alpha(Theme.warmAccent, 0.58)

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 16
        spacing: 3
        Row {
            spacing: 8
            Text {
                text: Icons.newReleases
                font.family: Icons.family
                font.pixelSize: 18
                color: Theme.warmAccent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "NEW IN THE MIX"
                color: Theme.accent
                font.pixelSize: 11
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
        }
        Text {
            width: parent.width
            text: card.controller.newSongCount + (card.controller.newSongCount === 1 ? " new song" : " new songs")
                  + " added since your last visit. Tap one to play it."
            color: Theme.textPrimary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
