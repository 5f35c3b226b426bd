import QtQuick
import Mossgate.Ui

// The deck before the first catalog has arrived.
Rectangle {
    id: loading

    required property url imagesFolder

    color: Theme.raisedPanel

    Column {
        anchors.centerIn: parent
        spacing: 14

        CoverImage {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            radius: 36
            source: loading.imagesFolder + "quorvel-avatar.png"
        }
        Text {
            objectName: "loadingLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "TUNING THE WORKSHOP RADIO"
            color: Theme.textPrimary
            font.pixelSize: 12
            font.weight: Font.Black
            font.letterSpacing: 1.6
        }
        ProgressArc {
            objectName: "loadingIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            strokeWidth: 2
            color: Theme.warmAccent
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 900
                loops: Animation.Infinite
                running: loading.visible
            }
        }
    }
}
