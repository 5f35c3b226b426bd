import QtQuick
import Mossgate.Ui

// The large player panel: the current track, queue position and repeat
// mode, the seek bar, the transport buttons and the volume. It follows every
// snapshot of the engine (through `deck`); title and artist come from the
// home screen's condensed state.
Item {
    id: root

    required property MossgateAudioHandler audioHandler
    // The condensed playback state (title and artist only).
    required property bool hasStatus
    required property string statusTitle
    required property string statusArtist
    required property bool isLoading
    required property string errorMessage // "" for none
    required property url imagesFolder

    signal retry()
    // The listener holds the volume bar (its steps are one change, stored
    // when the drag ends).
    signal volumeDragChanged(bool dragging)

    readonly property int form: ScreenText.deckForm(errorMessage !== "", isLoading, hasStatus)
    // The mini player's label, from the deck's own reading of the engine.
    readonly property string miniLabel: deck.miniLabel

    implicitHeight: 356

    PlayerDeckState {
        id: deck
        audioHandler: root.audioHandler
        view: root
    }

    DeckBackground {
        anchors.fill: parent
        radius: 18
        startColor: Theme.raisedPanel
        endColor: Theme.ink
        picture: root.imagesFolder + "embersill-workshop-backdrop.png"
        pictureOpacity: 0.16
    }

    // ---- error
    Column {
        objectName: "deckError"
        visible: root.form === ScreenText.ErrorForm
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 18

        Text {
            objectName: "deckErrorText"
            width: parent.width
            text: root.errorMessage
            color: Theme.textPrimary
            font.pixelSize: 16
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        OutlinedButton {
            objectName: "retryCatalogButton"
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: Icons.refresh
            text: "Retry catalog"
            onClicked: root.retry()
        }
    }

    // ---- loading
    PlayerLoading {
        objectName: "deckLoading"
        visible: root.form === ScreenText.LoadingForm
        anchors.fill: parent
        radius: 18
        imagesFolder: root.imagesFolder
    }

    // ---- full deck
    Column {
        id: full
        objectName: "deckFull"
        visible: root.form === ScreenText.FullForm
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 560)
        spacing: 0

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            Text {
                objectName: "deckHeader"
                anchors.verticalCenter: parent.verticalCenter
                text: deck.header
                color: Theme.accent
                font.pixelSize: 12
                font.weight: Font.Black
                font.letterSpacing: 1.6
            }
            AudioActivityBars {
                objectName: "activityBars"
                anchors.verticalCenter: parent.verticalCenter
                playing: deck.sounding
            }
        }

        Item { width: 1; height: 10 }

        AvatarDisc {
            anchors.horizontalCenter: parent.horizontalCenter
            diameter: 60
            imagesFolder: root.imagesFolder
        }

        Item { width: 1; height: 8 }

        Text {
            objectName: "deckTitle"
            width: parent.width
            text: ScreenText.deckTitle(root.hasStatus ? root.statusTitle : "")
            color: Theme.textPrimary
            font.pixelSize: 20
            font.weight: Font.Black
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Text {
            objectName: "deckArtist"
            width: parent.width
            text: ScreenText.deckArtist(root.hasStatus ? root.statusArtist : "")
            color: Theme.textMuted
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }

        Item { width: 1; height: 6 }

        Text {
            objectName: "deckModeLine"
            width: parent.width
            text: deck.modeLine
            color: Theme.alpha(Theme.textPrimary, 0.48)
            font.pixelSize: 11
            font.weight: Font.Bold
            font.letterSpacing: 1.0
            horizontalAlignment: Text.AlignHCenter
        }

        Item { width: 1; height: 6 }

        Row {
            width: parent.width
            spacing: 10
            TabularText {
                objectName: "positionText"
                width: 44
                height: 28
                text: deck.positionText
                color: Theme.textPrimary
                pixelSize: 12
                horizontalAlignment: Qt.AlignRight
            }
            AccentSlider {
                objectName: "seekBar"
                Accessible.name: "Position in track"
                width: parent.width - 2 * (44 + parent.spacing)
                from: 0
                to: deck.seekMaximum
                value: deck.seekValue
                enabled: deck.seekEnabled
                // Every change by the listener seeks at once; a held handle
                // stays where the listener holds it and its release seeks
                // there (in the track that was grabbed).
                onMoved: deck.moveSeek(value)
                onPressedChanged: pressed ? deck.holdSeek(value) : deck.releaseSeek(value)
            }
            TabularText {
                objectName: "durationText"
                width: 44
                height: 28
                text: deck.durationText
                color: Theme.textPrimary
                pixelSize: 12
            }
        }

        Item { width: 1; height: 2 }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 18
            IconButton {
                objectName: "previousButton"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.skipPrevious
                glyphSize: 28
                diameter: 48
                toolTipText: "Previous track"
                onClicked: deck.previous()
            }
            IconButton {
                objectName: "playPauseButton"
                anchors.verticalCenter: parent.verticalCenter
                filled: true
                glyph: deck.playing ? Icons.pause : Icons.play
                glyphSize: 34
                diameter: 58
                toolTipText: deck.playing ? "Pause" : "Play"
                onClicked: deck.togglePlay()
            }
            IconButton {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.skipNext
                glyphSize: 28
                diameter: 48
                toolTipText: "Next track"
                onClicked: deck.next()
            }
        }

        Item { width: 1; height: 4 }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            height: 34
            spacing: 6
            IconButton {
                objectName: "muteButton"
                anchors.verticalCenter: parent.verticalCenter
                diameter: 34
                glyphSize: 20
                glyph: deck.volumeGlyph
                toolTipText: deck.muteTooltip
                onClicked: deck.toggleMute()
            }
            AccentSlider {
                objectName: "volumeBar"
                Accessible.name: "Volume"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(220, full.width - 120)
                from: 0
                to: 1
                value: deck.volume
                onMoved: deck.setVolume(value)
                onPressedChanged: root.volumeDragChanged(pressed)
            }
            TabularText {
                objectName: "volumeText"
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 28
                text: deck.volumeText
                color: Theme.textPrimary
                pixelSize: 12
            }
        }
    }
}
