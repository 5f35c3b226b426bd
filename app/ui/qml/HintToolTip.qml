import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// The tooltip of the screens' buttons: dark, small, after a short hover.
T.ToolTip {
    id: tip

    delay: 500
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 6
    margins: 6
    padding: 7
    leftPadding: 10
    rightPadding: 10
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        text: tip.text
        color: Theme.textPrimary
        font.pixelSize: 12
        font.weight: Font.Medium
    }

    background: Rectangle {
        radius: 6
        color: Theme.alpha(Theme.raisedPanel, 0.97)
        border.color: Theme.alpha(Theme.textPrimary, 0.12)
    }
}
