pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// The tracks that are new since the listener's previous visit: the count,
// play chips for the first six (only those are built), how many more wait,
// and "Mark seen", which empties the set (the card then leaves the page).
// Playing a chip leaves the song new. The page scrolls to this card when
// asked to show the new songs.
Rectangle {
    id: card

    required property HomeScreenState homeState
    required property url imagesFolder

    readonly property int maxChips: 6
    readonly property int songCount: homeState.newSongCount

    implicitHeight: content.implicitHeight + 32
    radius: 18
    color: Theme.alpha(Theme.panel, 0.95)
    border.color: Theme.alpha(Theme.warmAccent, 0.58)

    // The soft glow: warm accent at 0.1, blur 18, spread 1; pre-blurred by
    // the art tool (tools/art) as a nine-patch that fades out 33 beyond the
    // spread edge and is full 69 inside the picture's edge.
    BorderImage {
        objectName: "newSongsGlow"
        z: -1
        x: -(33 + 1)
        y: -(33 + 1)
        width: parent.width + 2 * (33 + 1)
        height: parent.height + 2 * (33 + 1)
        border { left: 69; top: 69; right: 69; bottom: 69 }
        source: card.imagesFolder + "new-songs-glow.png"
        // The stretched slices are uniform along the stretch: unfiltered
        // scaling draws the same pixels for less work each frame.
        smooth: false
    }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16

        Item {
            width: parent.width
            height: Math.max(markSeen.height, heading.implicitHeight)
            Row {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: Icons.newReleases
                    font.family: Icons.family
                    font.pixelSize: 18
                    color: Theme.warmAccent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "NEW IN THE MIX"
                    color: Theme.accent
                    font.pixelSize: 11
                    font.weight: Font.Black
                    font.letterSpacing: 1.2
                }
            }
            T.AbstractButton {
                id: markSeen
                objectName: "markSeenButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Mark seen"
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.name: text
                implicitWidth: markSeenRow.implicitWidth + 20
                implicitHeight: 34
                onClicked: card.homeState.markNewSongsSeen()
                contentItem: Item {
                    Row {
                        id: markSeenRow
                        anchors.centerIn: parent
                        spacing: 6
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Icons.doneAll
                            font.family: Icons.family
                            font.pixelSize: 16
                            color: Theme.accent
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: markSeen.text
                            color: Theme.accent
                            font.pixelSize: 13
                            font.weight: Font.Bold
                        }
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: Theme.alpha(Theme.accent, markSeen.pressed ? 0.18 : markSeen.hovered ? 0.09 : 0)
                    border.width: markSeen.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
            }
        }

        Item { width: 1; height: 3 }

        Text {
            objectName: "newSongsCountLine"
            width: parent.width
            text: card.songCount + " new " + (card.songCount === 1 ? "song" : "songs")
                  + " added since your last visit. Tap one to play it."
            color: Theme.textPrimary
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        Item { width: 1; height: 12 }

        Flow {
            objectName: "newSongsChips"
            width: parent.width
            spacing: 8
            Repeater {
                // Only the chips shown are built, however many songs are new.
                model: FirstRowsModel {
                    source: card.homeState.newSongsModel
                    limit: card.maxChips
                }
                delegate: T.AbstractButton {
                    id: chip
                    required property int index
                    required property string trackId
                    required property string title

                    objectName: "newSongChip_" + trackId
                    text: title
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.name: "Play " + title
                    implicitHeight: 34
                    implicitWidth: chipRow.implicitWidth + 24
                    onClicked: card.homeState.selectPlaylistVideo(trackId)

                    contentItem: Item {
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 6
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: Icons.play
                                font.family: Icons.family
                                font.pixelSize: 16
                                color: Theme.warmAccent
                            }
                            Text {
                                objectName: "chipTitle"
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(implicitWidth, 210)
                                text: chip.title
                                color: Theme.textPrimary
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                        }
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: Theme.alpha(Theme.warmAccent, chip.pressed ? 0.24 : chip.hovered ? 0.18 : 0.12)
                        border.width: chip.visualFocus ? 2 : 1
                        border.color: chip.visualFocus ? Theme.accent : Theme.alpha(Theme.warmAccent, 0.4)
                    }
                }
            }
        }

        Item { visible: overflow.visible; width: 1; height: 9 }
        Text {
            id: overflow
            objectName: "newSongsOverflow"
            visible: card.songCount > card.maxChips
            text: "+ " + (card.songCount - card.maxChips) + " more waiting in the queue"
            color: Theme.alpha(Theme.textPrimary, 0.64)
            font.pixelSize: 12
        }
    }
}
