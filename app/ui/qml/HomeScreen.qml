import QtQuick
import Mossgate.Ui

// The single main screen: the top bar, the backdrop, one scrolling page of
// sections in a fixed order, the sticky mini player and the notices. All
// state belongs to the controller and the engine; this file arranges and
// binds. The whole screen is one keyboard focus region whose unconsumed key
// presses go to the controller's shortcuts.
FocusScope {
    id: root

    required property MossgateAudioHandler audioHandler
    required property HomeScreenState homeState
    required property url imagesFolder

    readonly property bool compact: ScreenText.isCompactLayout(width)
    readonly property real pageMargin: compact ? 16 : 28
    // Whether the sections below the player (the news, the queue) and the
    // people sheet are wanted: from the first frame on. They are built in
    // the background (asynchronous loaders), each frame taking a slice of
    // the work, and `sectionsReady` follows once all are there.
    property bool lowerSections: false
    readonly property bool sectionsReady: newSongs.status === Loader.Ready && queue.status === Loader.Ready
                                          && profilesSheet.status === Loader.Ready

    focus: true
    Keys.onPressed: (event) => { event.accepted = root.homeState.handleKeyEvent(event.key, true, event.isAutoRepeat) }

    // The buttons, rows and cards do not take the keyboard focus on a
    // click, so a press anywhere outside the queue's search field (on a
    // control, a card, the backdrop or the top bar) takes the focus from
    // the field instead: the shortcuts work again at once. The watcher sees
    // every press in the window before what is pressed takes it.
    PressWatcher {
        onPressed: (scenePosition) => { if (queue.item) queue.item.leaveSearchField(scenePosition) }
    }

    Component.onCompleted: root.homeState.start()
    Component.onDestruction: root.homeState.dispose()

    PlaybackControls {
        id: transport
        audioHandler: root.audioHandler
    }

    // ---- top bar
    Rectangle {
        id: topBar
        objectName: "topBar"
        z: 2
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        color: Theme.appBarBackground

        BrandLockup {
            objectName: "compactLockup"
            anchors.verticalCenter: parent.verticalCenter
            x: root.compact ? 16 : 28
            compact: true
            imagesFolder: root.imagesFolder
        }

        IconButton {
            objectName: "peopleButton"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: 8
            glyph: Icons.people
            toolTipText: "Manage listener playlists"
            onClicked: root.homeState.showProfileManager()
        }
    }

    // ---- body
    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true

        EmbersillBackdrop {
            objectName: "backdrop"
            anchors.fill: parent
            imagesFolder: root.imagesFolder
        }

        Flickable {
            id: page
            objectName: "page"
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.height + 16 + 112
            boundsBehavior: Flickable.StopAtBounds
            onContentYChanged: root.homeState.scrollOffset = contentY

            NumberAnimation {
                id: scrollAnimation
                target: page
                property: "contentY"
                duration: 320
                easing.type: Easing.OutCubic
            }

            Column {
                id: column
                objectName: "pageColumn"
                y: 16
                x: (page.width - Math.min(page.width, ScreenText.pageColumnMaxWidth)) / 2 + root.pageMargin
                width: Math.min(page.width, ScreenText.pageColumnMaxWidth) - 2 * root.pageMargin

                BrandLockup {
                    objectName: "largeLockup"
                    visible: !root.compact
                    width: parent.width
                    compact: false
                    imagesFolder: root.imagesFolder
                }
                Item { visible: !root.compact; width: 1; height: 22 }

                ChannelCard {
                    objectName: "channelCard"
                    width: parent.width
                    homeState: root.homeState
                    imagesFolder: root.imagesFolder
                }
                Item { width: 1; height: 16 }

                ListenerProfileCard {
                    objectName: "profileCard"
                    width: parent.width
                    homeState: root.homeState
                }
                Item { width: 1; height: 16 }

                NowPlayingCard {
                    objectName: "nowPlayingCard"
                    width: parent.width
                    hasStatus: root.homeState.hasPlayerStatus
                    trackId: root.homeState.currentTrackId
                    title: root.homeState.currentTitle
                    artist: root.homeState.currentArtist
                    currentIndex: root.homeState.currentIndex
                    queueLength: root.homeState.playerQueueLength
                    imagesFolder: root.imagesFolder
                }
                Item { width: 1; height: 16 }

                NativeAudioDeck {
                    id: deckSection
                    objectName: "playerDeck"
                    width: parent.width
                    audioHandler: root.audioHandler
                    hasStatus: root.homeState.hasPlayerStatus
                    statusTitle: root.homeState.currentTitle
                    statusArtist: root.homeState.currentArtist
                    isLoading: root.homeState.catalogLoading
                    errorMessage: root.homeState.catalogError
                    imagesFolder: root.imagesFolder
                    onRetry: root.homeState.requestRefresh()
                    onVolumeDragChanged: (dragging) => root.homeState.volumeAdjusting = dragging
                }
                Item { width: 1; height: 12 }

                Text {
                    objectName: "statusLine"
                    width: parent.width
                    text: ScreenText.statusLine(root.homeState.hasPlayableFavorites, root.homeState.activeProfileName)
                    color: Theme.alpha(Theme.textPrimary, 0.63)
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }

                // The sections below the player are built after the first
                // frame, a slice of each following frame at a time, so that
                // neither the first frame nor the frames after it wait for
                // them (see `lowerSections`).
                Item { visible: newSongs.visible; width: 1; height: 16 }
                Loader {
                    id: newSongs
                    visible: root.homeState.newSongCount > 0 && status === Loader.Ready
                    // A section that appears is placed at once, not at the
                    // next frame's layout pass: until then it would lie at
                    // the column's top, over the cards there, and take
                    // their clicks.
                    onVisibleChanged: column.forceLayout()
                    width: parent.width
                    active: root.lowerSections
                    asynchronous: true
                    // qmllint disable unqualified
                    sourceComponent: NewSongsCard {
                        objectName: "newSongsCard"
                        homeState: root.homeState
                        imagesFolder: root.imagesFolder
                    }
                    // qmllint enable unqualified
                }

                Item { visible: queue.visible; width: 1; height: 20 }
                Loader {
                    id: queue
                    visible: root.homeState.totalTrackCount > 0 && status === Loader.Ready
                    onVisibleChanged: column.forceLayout()
                    width: parent.width
                    active: root.lowerSections
                    asynchronous: true
                    // qmllint disable unqualified
                    sourceComponent: PlaylistQueue {
                        objectName: "playlistQueue"
                        homeState: root.homeState
                        imagesFolder: root.imagesFolder
                    }
                    // qmllint enable unqualified
                }

                Item { width: 1; height: 24 }
                Text {
                    objectName: "noticeText"
                    width: parent.width
                    text: ScreenText.notice
                    color: Theme.alpha(Theme.textPrimary, 0.44)
                    font.pixelSize: 11
                    // 1.45 of the font size, not of its natural line spacing.
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize * 1.45
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }

        StickyPlayer {
            objectName: "stickyPlayer"
            visible: root.homeState.stickyPlayerVisible
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: root.compact ? 12 : 28
            anchors.rightMargin: root.compact ? 12 : 28
            anchors.bottomMargin: 12
            trackId: root.homeState.currentTrackId
            title: root.homeState.currentTitle
            playing: root.homeState.playerPlaying
            imagesFolder: root.imagesFolder
            label: deckSection.miniLabel
            onPrevious: transport.previous()
            onNext: transport.next()
            onTogglePlay: transport.togglePlay()
            onBackToPlayer: root.homeState.scrollToPlayer()
        }

        NoticeBar {
            objectName: "noticeBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.bottomMargin: 104
            height: 120
            notices: root.homeState.notices
        }
    }

    // The people sheet, once it is built.
    property ListenerProfilesSheet peopleSheet: null
    Loader {
        id: profilesSheet
        active: root.lowerSections
        asynchronous: true
        // Asked for before it was built: it opens once it is.
        property bool openWhenReady: false
        onLoaded: if (openWhenReady) root.peopleSheet.open()
        // A popup is no item: a bare item carries it.
        // qmllint disable unqualified
        sourceComponent: Item {
            ListenerProfilesSheet {
                objectName: "profilesSheet"
                homeState: root.homeState
                Component.onCompleted: root.peopleSheet = this
            }
        }
        // qmllint enable unqualified
        function open() {
            if (root.peopleSheet)
                root.peopleSheet.open()
            else
                openWhenReady = true
        }
    }

    // The controller asks for a section to be brought into view; only a
    // section that is on the page can be.
    function reveal(section) {
        scrollAnimation.stop()
        scrollAnimation.to = ScreenText.revealOffset(column.y + section.y, section.height, page.height,
                                                     page.contentHeight - page.height, 0.08)
        scrollAnimation.start()
    }

    // A control that Tab or Shift+Tab reaches is brought into view, clear of
    // the page's top edge and of the sticky player. A control's focus from
    // a click or from the window's activation never scrolls (plain text
    // fields, which do not tell why they got focus, always do).
    function showFocusedControl() {
        const item = root.Window.activeFocusItem
        if (!ScreenText.isWithin(item, column)
                || (item.focusReason !== undefined && item.focusReason !== Qt.TabFocusReason
                    && item.focusReason !== Qt.BacktabFocusReason))
            return
        scrollAnimation.stop()
        page.contentY = ScreenText.offsetShowing(column.y + item.mapToItem(column, 0, 0).y, item.height,
                                                 page.contentY, page.height, page.contentHeight - page.height,
                                                 24, 112)
    }

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            // A section's loader is a focus scope: when the field inside it
            // lets the focus go, the focus returns to the screen (with its
            // shortcuts), not to the loader, which is no control.
            const item = root.Window.activeFocusItem
            if (item === queue || item === newSongs) {
                item.focus = false
                return
            }
            root.showFocusedControl()
        }
    }

    Connections {
        target: root.Window.window
        enabled: !root.lowerSections
        function onFrameSwapped() { root.lowerSections = true }
    }

    Connections {
        target: root.homeState
        function onScrollToPlayerRequested() { root.reveal(deckSection) }
        function onScrollToNewSongsRequested() { if (newSongs.visible) root.reveal(newSongs) }
        function onProfileManagerRequested() { profilesSheet.open() }
    }
}
