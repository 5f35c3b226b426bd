import QtQuick
import Mossgate.Ui

// The catalog's tracks. For now the header and a plain list; search, saving
// and the lazily built rows come with the queue browser's own work.
Rectangle {
    id: card

    required property QtObject controller
    required property url imagesFolder

    implicitHeight: content.implicitHeight + 32
    radius: 18
    color: Theme.alpha(Theme.panel, 0.92)
    border.color: Theme.alpha(Theme.textPrimary, 0.09)

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 8

        Row {
            spacing: 8
            Text {
                text: Icons.queueMusic
                font.family: Icons.family
                font.pixelSize: 18
                color: Theme.warmAccent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "APPROVED MIX QUEUE"
                color: Theme.accent
                font.pixelSize: 11
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: card.controller.totalTrackCount + " VIDEOS"
                color: Theme.alpha(Theme.textPrimary, 0.55)
                font.pixelSize: 11
                font.weight: Font.Bold
            }
        }

        ListView {
            width: parent.width
            height: 360
            clip: true
            spacing: 8
            model: card.controller.queueModel
            delegate: Rectangle {
                required property string trackId
                required property string title
                required property bool isCurrent
                required property int catalogIndex
                width: ListView.view.width
                height: 56
                radius: 12
                color: isCurrent ? Theme.raisedPanel : Theme.alpha(Theme.ink, 0.66)
                border.color: isCurrent ? Theme.alpha(Theme.accent, 0.85) : Theme.alpha(Theme.textPrimary, 0.08)
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 14
                    text: (catalogIndex + 1) + "   " + title
                    color: Theme.textPrimary
                    font.pixelSize: 14
                    font.weight: isCurrent ? Font.Bold : Font.Normal
                    elide: Text.ElideRight
                }
                TapHandler { onTapped: card.controller.selectPlaylistVideo(trackId) }
            }
        }
    }
}
