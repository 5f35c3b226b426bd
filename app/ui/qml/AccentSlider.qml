import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// A horizontal slider in the accent colour. Mouse presses do not take the
// keyboard focus (the arrow keys stay shortcuts).
T.Slider {
    id: slider

    implicitWidth: 200
    implicitHeight: 28
    focusPolicy: Qt.TabFocus
    hoverEnabled: true

    background: Item {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: 4

        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Theme.alpha(Theme.textPrimary, slider.enabled ? 0.18 : 0.1)
        }
        // Whole pixels: a position update that moves nothing draws no frame.
        Rectangle {
            width: Math.round(slider.visualPosition * parent.width)
            height: parent.height
            radius: 2
            color: slider.enabled ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.3)
        }
    }

    handle: Rectangle {
        x: Math.round(slider.leftPadding + slider.visualPosition * (slider.availableWidth - width))
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.pressed ? 16 : 14
        height: width
        radius: width / 2
        color: slider.enabled ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.4)
        border.width: slider.visualFocus ? 2 : 0
        border.color: Theme.textPrimary
    }
}
