import QtQuick
import Mossgate.Ui

// Who is listening. For now it names the active profile; the summary and
// the people sheet come with the profile card's own work.
Rectangle {
    id: card

    required property QtObject controller

    implicitHeight: content.implicitHeight + 28
    radius: 18
    color: Theme.alpha(Theme.panel, 0.91)
    border.color: Theme.alpha(Theme.textPrimary, 0.09)

    Row {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 14
        spacing: 12

        Rectangle {
            width: 40
            height: 40
            radius: 10
            color: Theme.alpha(Theme.accent, 0.13)
            Text {
                anchors.centerIn: parent
                text: Icons.person
                font.family: Icons.family
                font.pixelSize: 22
                color: Theme.accent
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: content.width - x
            Text {
                text: "LISTENING AS"
                color: Theme.accent
                font.pixelSize: 10
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
            Text {
                width: parent.width
                text: card.controller.activeProfileName
                color: Theme.textPrimary
                font.pixelSize: 17
                font.weight: Font.Black
                elide: Text.ElideRight
            }
        }
    }
}
