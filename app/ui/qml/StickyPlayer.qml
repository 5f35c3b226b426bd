import QtQuick
import Mossgate.Ui

// The slim player bar that floats over the bottom of the page while the
// listener has scrolled away from the deck. Its tooltips name the shortcuts.
Item {
    id: bar

    required property string trackId
    required property string title
    required property bool playing
    required property url imagesFolder
    // "NOW PLAYING", or what the deck says while no sound can be heard.
    required property string label

    signal previous()
    signal next()
    signal togglePlay()
    signal backToPlayer()

    implicitHeight: 68


    // Elevation 16: a soft black shadow, a little lower than the bar.
    SoftShadow {
        x: -blur
        y: -blur + 6
        width: parent.width + 2 * blur
        height: parent.height + 2 * blur
        blur: 16
        radius: 18
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 18
        color: Theme.alpha(Theme.raisedPanel, 0.98)
        border.color: Theme.alpha(Theme.accent, 0.42)
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // Takes the clicks between the buttons, so they do not reach the page.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }

    Row {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 8
        spacing: 4

        CurrentTrackArt {
            anchors.verticalCenter: parent.verticalCenter
            trackId: bar.trackId
            imagesFolder: bar.imagesFolder
        }

        Item { width: 2; height: 1 } // with the row's spacing: 10 after the art

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, row.width - x - buttons.width - row.spacing)
            spacing: 2

            Text {
                objectName: "stickyLabel"
                text: bar.label
                color: Theme.accent
                font.pixelSize: 10
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
            Text {
                objectName: "stickyTitle"
                width: parent.width
                text: bar.title
                color: Theme.textPrimary
                font.pixelSize: 15
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Row {
            id: buttons
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            IconButton {
                objectName: "stickyPrevious"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.skipPrevious
                toolTipText: "Previous track (Left Arrow)"
                onClicked: bar.previous()
            }
            IconButton {
                objectName: "stickyPlayPause"
                anchors.verticalCenter: parent.verticalCenter
                filled: true
                diameter: 44
                glyphSize: 26
                glyph: bar.playing ? Icons.pause : Icons.play
                toolTipText: bar.playing ? "Pause (Space)" : "Play (Space)"
                onClicked: bar.togglePlay()
            }
            IconButton {
                objectName: "stickyNext"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.skipNext
                toolTipText: "Next track (Right Arrow)"
                onClicked: bar.next()
            }
            Item {
                width: 13
                height: 28
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    anchors.centerIn: parent
                    width: 1
                    height: 28
                    color: Theme.alpha(Theme.textPrimary, 0.15)
                }
            }
            IconButton {
                objectName: "backToPlayerButton"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.verticalAlignTop
                toolTipText: "Back to player"
                onClicked: bar.backToPlayer()
            }
        }
    }
}
