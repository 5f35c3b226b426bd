import QtQuick
import Mossgate.Ui

// The 48 x 48 artwork square of the current track: the avatar picture for
// every track, an equaliser placeholder without one.
Rectangle {
    id: art

    required property string trackId
    required property url imagesFolder
    readonly property bool hasTrack: trackId !== ""

    implicitWidth: 48
    implicitHeight: 48
    radius: 10
    color: Theme.raisedPanel

    CoverImage {
        objectName: "currentTrackArtImage"
        anchors.fill: parent
        radius: art.radius
        visible: art.hasTrack
        source: art.hasTrack ? art.imagesFolder + "quorvel-avatar.png" : ""
    }

    Text {
        objectName: "currentTrackArtPlaceholder"
        anchors.centerIn: parent
        visible: !art.hasTrack
        text: Icons.equalizer
        font.family: Icons.family
        font.pixelSize: 26
        color: Theme.warmAccent
    }
}
