import QtQuick
import Mossgate.Ui

// Names the current track in one compact row: artwork, title, artist and the
// queue position. Follows the home screen's condensed playback state only.
Rectangle {
    id: card

    // The condensed playback state; `hasStatus` false while there is none.
    required property bool hasStatus
    required property string trackId
    required property string title
    required property string artist
    required property int currentIndex // -1 for none
    required property int queueLength
    required property url imagesFolder

    implicitHeight: row.implicitHeight + 28
    radius: 18
    color: Theme.alpha(Theme.panel, 0.91)
    border.color: Theme.alpha(Theme.textPrimary, 0.09)

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        CurrentTrackArt {
            objectName: "currentTrackArt"
            anchors.verticalCenter: parent.verticalCenter
            trackId: card.hasStatus ? card.trackId : ""
            imagesFolder: card.imagesFolder
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - x - badge.width - row.spacing
            spacing: 3

            Text {
                objectName: "nowPlayingLabel"
                text: "NOW PLAYING"
                color: Theme.accent
                font.pixelSize: 11
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
            Text {
                objectName: "nowPlayingTitle"
                width: parent.width
                text: ScreenText.nowPlayingTitle(card.title)
                color: Theme.textPrimary
                font.pixelSize: 18
                font.weight: Font.Black
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "nowPlayingArtist"
                width: parent.width
                text: ScreenText.trackCaption(card.artist)
                color: Theme.alpha(Theme.textPrimary, 0.64)
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        TypeBadge {
            id: badge
            objectName: "typeBadge"
            anchors.verticalCenter: parent.verticalCenter
            label: ScreenText.typeBadgeText(card.hasStatus, card.currentIndex, card.queueLength)
        }
    }
}
