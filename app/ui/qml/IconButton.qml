import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// A round icon button with a tooltip. `filled` gives the emphasised form
// (accent fill, ink icon). Mouse presses do not take the keyboard focus, so
// the home screen's shortcuts keep working after a click. Space, Return and
// Enter press it while it has the focus.
T.AbstractButton {
    id: button

    property string glyph
    property string toolTipText
    property bool filled: false
    property real glyphSize: 24
    property color glyphColor: filled ? Theme.ink : Theme.textPrimary
    property color fillColor: Theme.accent
    property real diameter: 44

    implicitWidth: diameter
    implicitHeight: diameter
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: toolTipText
    // Return and Enter press a focused button as Space does.
    Keys.onReturnPressed: (event) => button.pressByKey(event)
    Keys.onEnterPressed: (event) => button.pressByKey(event)
    function pressByKey(event) {
        event.accepted = true
        if (!event.isAutoRepeat && button.enabled)
            button.clicked()
    }

    contentItem: Text {
        text: button.glyph
        font.family: Icons.family
        font.pixelSize: button.glyphSize
        color: button.glyphColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: width / 2
        color: button.filled
               ? (button.pressed ? Qt.darker(button.fillColor, 1.15) : button.hovered ? Qt.lighter(button.fillColor, 1.08) : button.fillColor)
               : Theme.alpha(Theme.textPrimary, button.pressed ? 0.16 : button.hovered ? 0.08 : 0)
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.accent
    }

    HintToolTip {
        text: button.toolTipText
        visible: button.hovered && button.toolTipText !== ""
    }
}
