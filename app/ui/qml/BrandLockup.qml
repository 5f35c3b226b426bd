import QtQuick
import Mossgate.Ui

// The logo line: the avatar disc and the title. The full form takes the
// width it is given and carries the subtitle; the compact one only needs its
// content's width.
Item {
    id: lockup

    required property bool compact
    required property url imagesFolder

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: lockup.compact ? 9 : 12
        width: lockup.compact ? implicitWidth : lockup.width

        AvatarDisc {
            anchors.verticalCenter: parent.verticalCenter
            diameter: lockup.compact ? 32 : 50
            imagesFolder: lockup.imagesFolder
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: lockup.compact ? implicitWidth : row.width - x
            spacing: 5

            Text {
                objectName: lockup.compact ? "compactLockupTitle" : "lockupTitle"
                width: lockup.compact ? implicitWidth : parent.width
                text: "MOSSGATE RADIO"
                color: Theme.textPrimary
                font.pixelSize: lockup.compact ? 16 : 31
                font.weight: Font.Black
                font.letterSpacing: lockup.compact ? 0.4 : 1.4
                lineHeight: 1.0
                elide: Text.ElideRight
            }

            Text {
                objectName: "lockupSubtitle"
                visible: !lockup.compact
                text: "QUORVEL / PELLICK RADIO"
                color: Theme.accent
                font.pixelSize: 12
                font.weight: Font.ExtraBold
                font.letterSpacing: 1.1
            }
        }
    }
}
