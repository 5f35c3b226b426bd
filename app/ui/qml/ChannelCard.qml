import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// The card about the music makers: their avatar, name and tagline, and the
// buttons to their video channel, social page and donation page. Each
// control asks the controller to open its link at once and does not wait;
// a link the browser cannot open shows the controller's notice. From an
// inner width of 1100 everything is one row; below, one column.
Rectangle {
    id: card

    required property HomeScreenState homeState
    required property url imagesFolder

    readonly property real wideMinWidth: 1100
    readonly property bool wide: inner.width >= wideMinWidth

    function openChannel() {
        homeState.requestOpenYoutube(card, ChannelLinks.channelPage, "Could not open the channel page.")
    }
    function subscribe() {
        homeState.requestOpenYoutube(card, ChannelLinks.subscribePage, "Could not open the channel subscription page.")
    }
    function follow() {
        homeState.requestOpenExternal(card, ChannelLinks.socialPage, "Could not open the Facebook page.")
    }
    function support() {
        homeState.requestOpenExternal(card, ChannelLinks.donationPage, "Could not open PayPal in your browser.")
    }

    implicitHeight: inner.height + 32
    radius: 22
    color: Theme.alpha(Theme.panel, 0.93)
    border.color: Theme.alpha(Theme.warmAccent, 0.5)

    // The shadow: black at 0.3, 12 below, blur 24; pre-blurred by the art
    // tool (tools/art) as a nine-patch that fades out 44 beyond the card's
    // edge and is full 88 inside the picture's edge.
    BorderImage {
        objectName: "channelCardShadow"
        z: -1
        x: -44
        y: 12 - 44
        width: parent.width + 2 * 44
        height: parent.height + 2 * 44
        border { left: 88; top: 88; right: 88; bottom: 88 }
        source: card.imagesFolder + "channel-card-shadow.png"
        // The stretched slices are uniform along the stretch: unfiltered
        // scaling draws the same pixels for less work each frame.
        smooth: false
    }

    component LinkButton: T.AbstractButton {
        id: button
        property string glyph
        property bool glyphIsText: false
        // A picture (drawn in the label's colour) instead of the glyph,
        // which stands in when the picture cannot be read.
        property url picture
        property bool filled: true
        property color fill
        property color ink
        property color outline: "transparent"

        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.name: text
        implicitWidth: row.implicitWidth + 32
        implicitHeight: 44

        contentItem: Item {
            Row {
                id: row
                anchors.centerIn: parent
                spacing: 8
                TintedIcon {
                    id: picture
                    objectName: button.objectName + "Picture"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: loaded
                    width: 18
                    height: 18
                    source: button.picture
                    color: button.ink
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !picture.visible
                    text: button.glyph
                    font.family: button.glyphIsText ? label.font.family : Icons.family
                    font.pixelSize: 18
                    font.weight: Font.Black
                    color: button.ink
                }
                Text {
                    id: label // in the application's font
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.text
                    color: button.ink
                    font.pixelSize: 14
                    font.weight: Font.Bold
                }
            }
        }
        background: Rectangle {
            radius: 12
            color: button.pressed ? Qt.darker(button.fill, 1.15) : button.hovered ? Qt.lighter(button.fill, 1.08) : button.fill
            border.width: button.visualFocus ? 2 : (button.filled ? 0 : 1)
            border.color: button.visualFocus ? Theme.textPrimary : button.outline
        }
    }

    Item {
        id: inner
        objectName: "channelCardContent"
        property bool wide: card.wide
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        height: wide ? Math.max(identity.height, follow.height)
                     : identity.height + 14 + follow.height + 10 + subscribe.height + 10 + support.height

        Row {
            id: identity
            width: inner.wide ? inner.width - buttons.width - 16 : inner.width
            y: inner.wide ? (inner.height - height) / 2 : 0
            spacing: 13

            ChannelAvatar {
                id: avatar
                objectName: "channelAvatar"
                anchors.verticalCenter: parent.verticalCenter
                imagesFolder: card.imagesFolder
                onOpen: card.openChannel()
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: identity.width - avatar.width - identity.spacing
                Text {
                    text: "OFFICIAL YOUTUBE CHANNEL"
                    color: Theme.accent
                    font.pixelSize: 10
                    font.weight: Font.Black
                    font.letterSpacing: 1.05
                }
                Item { width: 1; height: 3 }
                Text {
                    objectName: "channelName"
                    width: parent.width
                    text: "Quorvel"
                    color: Theme.textPrimary
                    font.pixelSize: 19
                    font.weight: Font.Black
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item { width: 1; height: 2 }
                Text {
                    width: parent.width
                    text: "Pellick tracks / garage-radio energy"
                    color: Theme.textMuted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }

        // The buttons' widths in the row, for the identity block's share.
        Item {
            id: buttons
            visible: false
            width: follow.implicitWidth + 10 + subscribe.implicitWidth + 10 + support.implicitWidth
        }

        LinkButton {
            id: follow
            objectName: "followButton"
            x: inner.wide ? inner.width - buttons.width : 0
            y: inner.wide ? (inner.height - height) / 2 : identity.height + 14
            width: inner.wide ? implicitWidth : inner.width
            text: "Follow on Facebook"
            picture: card.imagesFolder + "social-logo.svg"
            glyph: "f"
            glyphIsText: true
            filled: false
            fill: Theme.alpha(Theme.raisedPanel, 0.72)
            ink: Theme.textPrimary
            outline: "#4b82d6"
            onClicked: card.follow()
        }
        LinkButton {
            id: subscribe
            objectName: "subscribeButton"
            x: inner.wide ? follow.x + follow.width + 10 : 0
            y: inner.wide ? follow.y : follow.y + follow.height + 10
            width: inner.wide ? implicitWidth : inner.width
            text: "Subscribe on YouTube"
            glyph: "\ue064" // subscriptions
            fill: Theme.warmAccent
            ink: Theme.ink
            onClicked: card.subscribe()
        }
        LinkButton {
            id: support
            objectName: "supportButton"
            x: inner.wide ? subscribe.x + subscribe.width + 10 : 0
            y: inner.wide ? follow.y : subscribe.y + subscribe.height + 10
            width: inner.wide ? implicitWidth : inner.width
            text: "Support on PayPal"
            glyph: Icons.favoriteBorder
            fill: Theme.accent
            ink: Theme.ink
            onClicked: card.support()
        }
    }
}
