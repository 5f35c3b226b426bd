import QtQuick
import Mossgate.Ui

// The root of the screens: the one dark theme (it does not follow the
// system's light or dark setting) and the home screen, its only screen.
FocusScope {
    id: root

    required property MossgateAudioHandler audioHandler
    required property HomeScreenState homeState
    // The bundle's "assets/images/" folder.
    required property url imagesFolder

    readonly property string title: "Mossgate Radio"
    readonly property string locale: "en_US"

    Rectangle {
        anchors.fill: parent
        color: Theme.ink
    }

    HomeScreen {
        id: home
        objectName: "homeScreen"
        anchors.fill: parent
        focus: true
        audioHandler: root.audioHandler
        homeState: root.homeState
        imagesFolder: root.imagesFolder
    }
}
