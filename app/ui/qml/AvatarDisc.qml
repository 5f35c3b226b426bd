import QtQuick
import Mossgate.Ui

// The circular avatar: an accent disc holding the picture inset by 2, so a
// 2-pixel accent ring surrounds it.
Rectangle {
    id: disc

    required property real diameter
    required property url imagesFolder

    width: diameter
    height: diameter
    radius: diameter / 2
    color: Theme.accent

    CoverImage {
        anchors.fill: parent
        anchors.margins: 2
        radius: width / 2
        source: disc.imagesFolder + "quorvel-avatar.png"
    }
}
