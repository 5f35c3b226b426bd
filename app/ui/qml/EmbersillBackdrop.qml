import QtQuick
import Mossgate.Ui

// The full-area picture behind all content: the night picture with its shade
// and glow, and the rain on top. Never takes pointer input.
Item {
    id: backdrop

    required property url imagesFolder

    enabled: false

    BackdropPicture {
        objectName: "backdropPicture"
        anchors.fill: parent
        source: backdrop.imagesFolder + "seattle-rain-night-v1.png"
    }

    RainOverlay {
        objectName: "rainOverlay"
        anchors.fill: parent
    }
}
