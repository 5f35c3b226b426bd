import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// A pill-shaped outlined button with an icon before its label.
T.AbstractButton {
    id: button

    property string glyph
    property color tint: Theme.accent

    implicitWidth: content.implicitWidth + 36
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.glyph
                font.family: Icons.family
                font.pixelSize: 18
                color: button.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font.pixelSize: 14
                font.weight: Font.Bold
                color: button.tint
            }
        }
    }

    background: Rectangle {
        radius: height / 2
        color: Theme.alpha(button.tint, button.pressed ? 0.2 : button.hovered ? 0.1 : 0)
        border.width: button.visualFocus ? 2 : 1
        border.color: Theme.alpha(button.tint, 0.8)
    }
}
