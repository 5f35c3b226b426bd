import QtQuick

// The root screen. It fills the engine's view.
Rectangle {
    id: root
    readonly property string title: "Mossgate Radio"
    color: "#0b0f14"

    Text {
        anchors.centerIn: parent
        text: root.title
        color: "#e8edf2"
        font.pixelSize: 32
        font.weight: Font.Black
    }
}
