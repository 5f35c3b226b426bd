import QtQuick
import Mossgate.Ui

// The small outlined badge at the right of the now-playing card.
Rectangle {
    id: badge

    required property string label

    implicitWidth: text.implicitWidth + 16
    implicitHeight: text.implicitHeight + 8
    radius: 8
    color: Theme.alpha(Theme.warmAccent, 0.14)
    border.color: Theme.alpha(Theme.warmAccent, 0.55)

    Text {
        id: text
        objectName: "typeBadgeText"
        anchors.centerIn: parent
        text: badge.label
        color: Theme.warmAccent
        font.pixelSize: 10
        font.weight: Font.Black
        font.letterSpacing: 1.0
    }
}
