import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// One row of the queue: one tap target that asks to play the track, with the
// workshop thumbnail and its position badge, the title and a save heart.
// The current row stands out; it becomes current only when the engine
// reports the track, never by the tap itself.
T.AbstractButton {
    id: tile

    property int tileIndex: 0
    property string tileTitle
    property bool current: false
    property bool saved: false
    property string profileName
    property url imagesFolder
    property string saveObjectName

    signal tap()
    signal toggleSaved()
    // Tab on the save heart and Shift+Tab on the row itself leave the row;
    // the list decides where to (its view builds only the rows in view, so
    // the plain focus chain would skip the others). A handler that does not
    // move the focus sets `accepted` to false.
    signal tabbedForward(var event)
    signal tabbedBackward(var event)
    // Shift+Tab brought the focus onto the save heart.
    signal saveButtonEnteredBackward()

    function focusSaveButton(reason) { heart.forceActiveFocus(reason) }

    readonly property string saveToolTip: saved ? "Remove from " + profileName + "'s saved playlist"
                                                : "Save to " + profileName + "'s playlist"

    implicitHeight: 78
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: "Play " + tileTitle
    Accessible.selectable: true
    Accessible.selected: current
    onClicked: tile.tap()
    Keys.onBacktabPressed: (event) => {
        if (heart.activeFocus)
            event.accepted = false
        else
            tile.tabbedBackward(event)
    }

    background: Rectangle {
        objectName: "tileSurface"
        radius: 12
        color: tile.current ? Theme.raisedPanel : Theme.alpha(Theme.ink, 0.66)
        border.color: tile.current ? Theme.alpha(Theme.accent, 0.85)
                                   : tile.visualFocus ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.08)
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    contentItem: Item {
        Item {
            id: thumb
            x: 9
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            height: 60

            CoverImage {
                anchors.fill: parent
                radius: 10
                source: tile.imagesFolder + "embersill-workshop-backdrop.png"
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "transparent" }
                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.6) }
                }
            }
            Rectangle {
                x: 4
                y: parent.height - height - 4
                width: badgeText.implicitWidth + 8
                height: badgeText.implicitHeight + 2
                radius: 4
                color: tile.current ? Theme.accent : Theme.alpha(Theme.ink, 0.8)
                Text {
                    id: badgeText
                    objectName: "tileBadge"
                    anchors.centerIn: parent
                    text: tile.current ? "PLAYING" : String(tile.tileIndex + 1)
                    color: tile.current ? Theme.ink : Theme.textPrimary
                    font.pixelSize: 9
                    font.weight: Font.Black
                }
            }
        }

        Column {
            anchors.left: thumb.right
            anchors.leftMargin: 12
            anchors.right: heart.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            Text {
                objectName: "tileTitle"
                width: parent.width
                text: tile.tileTitle
                color: Theme.textPrimary
                font.pixelSize: 14
                font.weight: tile.current ? Font.Black : Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Text {
                objectName: "tileCaption"
                text: tile.current ? "NOW PLAYING" : "Tap to play"
                color: tile.current ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.52)
                font.pixelSize: 11
                font.weight: tile.current ? Font.Black : Font.Normal
            }
        }

        IconButton {
            id: heart
            objectName: tile.saveObjectName
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            glyph: tile.saved ? Icons.favorite : Icons.favoriteBorder
            glyphColor: tile.saved ? Theme.warmAccent : Theme.textPrimary
            glyphSize: 22
            toolTipText: tile.saveToolTip
            onClicked: tile.toggleSaved()
            Keys.onTabPressed: (event) => tile.tabbedForward(event)
            onActiveFocusChanged: if (activeFocus && focusReason === Qt.BacktabFocusReason) tile.saveButtonEnteredBackward()
        }
    }
}
