pragma ComponentBehavior: Bound

import QtQuick
import Mossgate.Ui

// The transient notices at the bottom of the home screen, one at a time:
// the first row of the controller's notice queue. A notice the queue marks
// as hiding plays its exit and then tells the queue it has gone, so the next
// one appears only after it.
Item {
    id: bar

    required property NoticeQueue notices

    Repeater {
        model: bar.notices

        delegate: Item {
            id: notice

            required property int index
            required property int noticeId
            required property string text
            required property string actionLabel
            required property bool hasAction
            required property bool hiding

            readonly property bool shown: index === 0

            visible: shown
            width: bar.width
            height: bar.height

            Rectangle {
                id: surface
                objectName: "noticeSurface"
                Accessible.role: Accessible.AlertMessage
                Accessible.name: notice.text
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.max(48, content.implicitHeight + 24)
                radius: 10
                // Opaque: text beneath would show through the bar.
                color: Theme.raisedPanel
                border.color: Theme.alpha(Theme.accent, 0.35)
                opacity: 0
                transform: Translate { id: slide; y: 16 }

                // The bar floats above the page: a press anywhere on it
                // (its text included) stays here and never plays or saves
                // what lies beneath; hovering over it shows nothing beneath.
                MouseArea {
                    objectName: "noticeBlocker"
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    hoverEnabled: true
                }

                Row {
                    id: content
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 8

                    Text {
                        objectName: "noticeBarText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: content.width - (action.visible ? action.width + dismiss.width + 2 * content.spacing : 0)
                        text: notice.text
                        color: Theme.textPrimary
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    OutlinedButton {
                        id: action
                        objectName: "noticeAction"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: notice.hasAction
                        text: notice.actionLabel
                        onClicked: bar.notices.pressAction(notice.noticeId)
                    }
                    // A notice with an action stays until it is used or
                    // dismissed here.
                    IconButton {
                        id: dismiss
                        objectName: "noticeDismiss"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: notice.hasAction
                        diameter: 36
                        glyphSize: 18
                        glyph: "\ue5cd" // close
                        toolTipText: "Dismiss"
                        onClicked: bar.notices.dismiss(notice.noticeId)
                    }
                }
            }

            states: [
                State {
                    name: "showing"
                    when: notice.shown && !notice.hiding
                    PropertyChanges { target: surface; opacity: 1 }
                    PropertyChanges { target: slide; y: 0 }
                },
                State {
                    name: "leaving"
                    when: notice.hiding
                    PropertyChanges { target: surface; opacity: 0 }
                    PropertyChanges { target: slide; y: 16 }
                }
            ]
            transitions: [
                Transition {
                    to: "showing"
                    NumberAnimation { properties: "opacity,y"; duration: 250; easing.type: Easing.OutCubic }
                },
                Transition {
                    to: "leaving"
                    SequentialAnimation {
                        NumberAnimation { properties: "opacity,y"; duration: 200; easing.type: Easing.InCubic }
                        ScriptAction { script: bar.notices.noticeHidden(notice.noticeId) }
                    }
                }
            ]
        }
    }
}
