import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// The channel card's avatar: the makers' picture in a circle with a play
// badge over its lower right corner (reaching 3 beyond the square, not
// clipped). A tap anywhere in the 58 x 58 square, the badge's part inside it
// included, opens the channel page.
T.AbstractButton {
    id: avatar

    required property url imagesFolder
    signal open()

    implicitWidth: 58
    implicitHeight: 58
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: "Open Quorvel on YouTube"
    onClicked: avatar.open()

    contentItem: Item {
        CoverImage {
            anchors.fill: parent
            radius: width / 2
            source: avatar.imagesFolder + "quorvel-avatar.png"
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: avatar.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        Rectangle {
            objectName: "avatarPlayBadge"
            width: 23
            height: 17
            x: parent.width + 3 - width
            y: parent.height + 3 - height
            radius: 5
            color: "#ff0033"
            border.width: 2
            border.color: Theme.panel
            Text {
                anchors.centerIn: parent
                text: Icons.play
                font.family: Icons.family
                font.pixelSize: 13
                color: "white"
            }
        }
    }

    HintToolTip {
        text: "Open Quorvel on YouTube"
        visible: avatar.hovered
    }
}
