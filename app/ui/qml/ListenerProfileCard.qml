import QtQuick
import Mossgate.Ui

// Who is listening: the active profile's name and how many tracks it has
// saved (every saved id, also those the catalog no longer has), with the
// button that opens the people sheet. One row from a content width of 670;
// below that the button goes under the text, across the full width.
Rectangle {
    id: card

    required property HomeScreenState homeState

    readonly property real wideMinWidth: 670
    readonly property bool wide: inner.width >= wideMinWidth
    readonly property int savedCount: homeState.activeProfileSavedCount

    implicitHeight: inner.height + 28
    radius: 18
    color: Theme.alpha(Theme.panel, 0.91)
    border.color: Theme.alpha(Theme.textPrimary, 0.09)

    function summary(count) {
        return count === 0 ? "No saved tracks yet \u2014 the full mix will play."
                           : count + " saved " + (count === 1 ? "track" : "tracks") + " in this playlist."
    }

    Item {
        id: inner
        objectName: "profileCardContent"
        property bool wide: card.wide
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        height: wide ? Math.max(identity.height, manage.height)
                     : identity.height + 12 + manage.height

        Item {
            id: identity
            width: inner.wide ? inner.width - manage.width - 16 : inner.width
            height: Math.max(badge.height, texts.implicitHeight)
            y: inner.wide ? (inner.height - height) / 2 : 0

            Rectangle {
                id: badge
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                radius: 10
                color: Theme.alpha(Theme.accent, 0.13)
                Text {
                    anchors.centerIn: parent
                    text: Icons.person
                    font.family: Icons.family
                    font.pixelSize: 22
                    color: Theme.accent
                }
            }
            Column {
                id: texts
                anchors.left: badge.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: "LISTENING AS"
                    color: Theme.accent
                    font.pixelSize: 10
                    font.weight: Font.Black
                    font.letterSpacing: 1.2
                }
                Text {
                    objectName: "profileName"
                    width: parent.width
                    text: card.homeState.activeProfileName
                    color: Theme.textPrimary
                    font.pixelSize: 17
                    font.weight: Font.Black
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "profileSummary"
                    width: parent.width
                    text: card.summary(card.savedCount)
                    color: Theme.alpha(Theme.textPrimary, 0.64)
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        OutlinedButton {
            id: manage
            objectName: "manageProfilesButton"
            x: inner.wide ? inner.width - width : 0
            y: inner.wide ? (inner.height - height) / 2 : identity.height + 12
            width: inner.wide ? implicitWidth : inner.width
            glyph: Icons.people
            text: "Switch / add person"
            onClicked: card.homeState.showProfileManager()
        }
    }
}
