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

            // Line height 1.0: the title's line is as tall as its font size
            // (not the font's natural line spacing, about 1.2 of it), with
            // the glyphs placed in it in the proportion of the font's ascent
            // to its descent.
            Item {
                objectName: lockup.compact ? "compactLockupTitleLine" : "lockupTitleLine"
                width: lockup.compact ? title.implicitWidth : parent.width
                height: title.font.pixelSize
                implicitWidth: title.implicitWidth

                FontMetrics { id: titleMetrics; font: title.font }
                Text {
                    id: title
                    objectName: lockup.compact ? "compactLockupTitle" : "lockupTitle"
                    y: parent.height * titleMetrics.ascent / (titleMetrics.ascent + titleMetrics.descent)
                       - titleMetrics.ascent
                    width: parent.width
                    text: "MOSSGATE RADIO"
                    color: Theme.textPrimary
                    font.pixelSize: lockup.compact ? 16 : 31
                    font.weight: Font.Black
                    font.letterSpacing: lockup.compact ? 0.4 : 1.4
                    elide: Text.ElideRight
                }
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
