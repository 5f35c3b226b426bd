pragma ComponentBehavior: Bound

import QtQuick
import Mossgate.Ui

// The catalog's tracks in catalog order: a header with the counts and the
// search field, the hint row, and a list box of fixed height holding the
// rows (built as they scroll into view) or the no-match text. The list keeps
// its own scroll offset for as long as this section exists: across searches,
// redraws and catalog refreshes; the page's offset is separate.
Rectangle {
    id: card

    required property HomeScreenState homeState
    required property url imagesFolder

    // Width inside the card from which the header is one row.
    readonly property real wideHeaderMinWidth: 620
    readonly property bool wideHeader: content.width >= wideHeaderMinWidth
    // The window's logical height picks the list box's height; a height that
    // is not a number counts as tall.
    readonly property real windowHeight: Window.height
    readonly property real listBoxHeight: windowHeight < 700 ? 292 : 360

    readonly property int shownCount: homeState.visibleTrackCount
    readonly property int totalCount: homeState.totalTrackCount

    // Leaving the page (an empty catalog) ends the list's offset: a later
    // catalog starts at the top.
    onVisibleChanged: if (!visible) list.contentY = list.originY

    implicitHeight: content.implicitHeight + 32
    radius: 18
    color: Theme.alpha(Theme.panel, 0.92)
    border.color: Theme.alpha(Theme.textPrimary, 0.09)

    // Takes the keyboard focus from the search field (back to the screen,
    // whose shortcuts then work again), unless `scenePoint` lies on the
    // search box. Returns whether the field had it.
    function leaveSearchField(scenePoint) {
        if (!searchInput.activeFocus)
            return false
        if (scenePoint !== undefined) {
            const p = search.mapFromItem(null, scenePoint.x, scenePoint.y)
            if (p.x >= 0 && p.y >= 0 && p.x < search.width && p.y < search.height)
                return false
        }
        searchInput.focus = false
        return true
    }

    // Moves the list by a wheel turn (`dy`, or `dx` when there is no vertical
    // part), within its ends; jumps, no animation.
    function scrollQueueWithMouseWheel(dx, dy) {
        if (!list.visible)
            return
        const target = QueueNavigation.wheelTarget(list.contentY, dx, dy, list.originY, list.contentHeight, list.height)
        if (target !== list.contentY)
            list.contentY = target
    }

    Column {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16

        Item {
            id: header
            objectName: "queueHeader"
            property bool wide: card.wideHeader
            width: parent.width
            implicitHeight: wide ? Math.max(labels.height, search.height)
                                 : labels.height + 10 + search.height

            Row {
                id: labels
                objectName: "queueLabels"
                spacing: 8
                y: header.wide ? (header.height - height) / 2 : 0
                Text {
                    anchors.verticalCenter: parent.verticalCenter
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
                    objectName: "queueCount"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.shownCount === card.totalCount ? card.totalCount + " VIDEOS"
                                                              : card.shownCount + " OF " + card.totalCount
                    color: Theme.alpha(Theme.textPrimary, 0.55)
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "queueSavedCount"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.homeState.savedTrackCount > 0
                    text: card.homeState.visibleSavedCount + " SAVED"
                    color: Theme.warmAccent
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }

            Rectangle {
                id: search
                objectName: "queueSearchBox"
                x: header.wide ? header.width - width : 0
                y: header.wide ? (header.height - height) / 2 : labels.height + 10
                width: header.wide ? 260 : header.width
                height: 42
                radius: 12
                color: Theme.alpha(Theme.ink, 0.68)
                border.color: searchInput.activeFocus ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.1)
                border.width: searchInput.activeFocus ? 1.5 : 1

                Text {
                    id: searchIcon
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    text: Icons.search
                    font.family: Icons.family
                    font.pixelSize: 18
                    color: Theme.alpha(Theme.textPrimary, 0.6)
                }
                TextInput {
                    id: searchInput
                    objectName: "queueSearchField"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: searchIcon.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    clip: true
                    color: Theme.textPrimary
                    selectionColor: Theme.alpha(Theme.accent, 0.4)
                    font.pixelSize: 14
                    activeFocusOnTab: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Find a track"
                    Component.onCompleted: text = card.homeState.searchQuery
                    // Every edit goes to the controller at once: no delay,
                    // no submit step.
                    onTextEdited: card.homeState.searchQuery = text
                    // Escape leaves the field; the shortcuts work again.
                    Keys.onEscapePressed: card.leaveSearchField()
                    // Tab goes on to the first row in view, wherever the
                    // view keeps that row among its items.
                    Keys.onTabPressed: (event) => {
                        event.accepted = list.focusRow(QueueNavigation.firstRowInView(
                            list.contentY, list.originY, list.rowHeight, list.spacing, list.count), false)
                    }
                    // The keyboard shortcuts pause while the field has focus.
                    onActiveFocusChanged: card.homeState.searchFieldFocused = activeFocus
                    Component.onDestruction: if (activeFocus) card.homeState.searchFieldFocused = false

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: searchInput.text.length === 0
                        text: "Find a track"
                        color: Theme.alpha(Theme.textPrimary, 0.45)
                        font.pixelSize: 14
                    }
                }
                TapHandler { onTapped: searchInput.forceActiveFocus() }
            }
        }

        Item { width: 1; height: 8 }

        Row {
            objectName: "queueHint"
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "\ue8d5" // swap_vert: the vertical swipe
                font.family: Icons.family
                font.pixelSize: 14
                color: Theme.alpha(Theme.textPrimary, 0.55)
            }
            Text {
                objectName: "queueHintText"
                anchors.verticalCenter: parent.verticalCenter
                text: "DRAG UP OR DOWN TO BROWSE THE QUEUE"
                color: Theme.alpha(Theme.textPrimary, 0.55)
                font.pixelSize: 10
                font.weight: Font.Bold
                font.letterSpacing: 0.8
            }
        }

        Item { width: 1; height: 8 }

        Item {
            id: listBox
            objectName: "queueListBox"
            width: parent.width
            height: card.listBoxHeight

            ListView {
                id: list
                objectName: "queueList"
                anchors.fill: parent
                visible: card.shownCount > 0
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                // Only the rows in view (and a small margin) are built.
                cacheBuffer: 0
                model: card.homeState.queueModel
                delegate: QueueVideoTile {
                    required property int index
                    required property string trackId
                    required property string title
                    required property int catalogIndex
                    required property bool isCurrent
                    required property bool isSaved

                    objectName: "queueTile_" + trackId
                    width: ListView.view ? ListView.view.width : 0
                    tileTitle: title
                    tileIndex: catalogIndex
                    current: isCurrent
                    saved: isSaved
                    profileName: card.homeState.activeProfileName
                    imagesFolder: card.imagesFolder
                    saveObjectName: "queueSave_" + trackId
                    onTap: card.homeState.selectPlaylistVideo(trackId)
                    onToggleSaved: card.homeState.toggleFavorite(trackId, !isSaved)
                    onTabbedForward: (event) => {
                        if (!list.focusRow(QueueNavigation.rowAfter(index, list.count), false))
                            list.leaveForward()
                    }
                    onTabbedBackward: (event) => {
                        if (!list.focusRow(QueueNavigation.rowBefore(index, list.count), true))
                            searchInput.forceActiveFocus(Qt.BacktabFocusReason)
                    }
                    // Shift+Tab from below the list starts the walk back at
                    // the list's last row.
                    onSaveButtonEnteredBackward: {
                        const row = QueueNavigation.rowEnteredFromBelow(index, list.count, list.walking)
                        if (row >= 0)
                            list.focusRow(row, true)
                    }
                    // A row reached by the keyboard is shown whole.
                    onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(index, ListView.Contain)
                }

                // Keyboard focus walks the rows in order: the row, then its
                // save heart, then the next row, built on the way.
                property bool walking: false // the focus moves by focusRow
                readonly property real rowHeight: 78 // every QueueVideoTile's
                function focusRow(row, onSaveButton) {
                    if (row < 0 || row >= list.count)
                        return false
                    list.positionViewAtIndex(row, ListView.Contain)
                    const tile = list.itemAtIndex(row)
                    if (!tile)
                        return false
                    list.walking = true
                    if (onSaveButton)
                        tile.focusSaveButton(Qt.BacktabFocusReason)
                    else
                        tile.forceActiveFocus(Qt.TabFocusReason)
                    list.walking = false
                    return true
                }
                // From the last row on to the first control after the list.
                function leaveForward() {
                    const next = QueueNavigation.firstStopAfter(list)
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason)
                }

                // A reset of the rows (a new catalog, a search that changes
                // many places) puts the view back at the top; the list keeps
                // its offset instead, within the new extent. It is put back
                // as soon as the view has taken the reset in, before any
                // frame shows the top and before the listener can scroll.
                property real keptContentY: 0
                Connections {
                    target: card.homeState.queueModel
                    function onModelAboutToBeReset() { list.keptContentY = list.contentY - list.originY }
                    function onResetHandled() { list.restoreKeptOffset() }
                }
                function restoreKeptOffset() {
                    list.forceLayout()
                    list.contentY = QueueNavigation.restoredOffset(list.keptContentY, list.originY, list.contentHeight,
                                                                   list.height)
                }
            }

            Text {
                objectName: "queueEmptyText"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: card.shownCount === 0
                text: "No matching track. Try another search."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.alpha(Theme.textPrimary, 0.66)
                font.pixelSize: 14
            }

            // The list's own wheel handler, over the list. A turn moves the
            // list by its vertical part (or its sideways part when it has no
            // vertical one) and goes on to the list's built-in wheel
            // scrolling; at the list's end in the turn's direction that lets
            // it through, and the page scrolls instead.
            MouseArea {
                objectName: "queueWheel"
                anchors.fill: list
                visible: list.visible
                acceptedButtons: Qt.NoButton
                onWheel: (wheel) => {
                    card.scrollQueueWithMouseWheel(QueueNavigation.wheelStep(wheel.pixelDelta.x, wheel.angleDelta.x),
                                                   QueueNavigation.wheelStep(wheel.pixelDelta.y, wheel.angleDelta.y))
                    wheel.accepted = false
                }
            }
        }
    }
}
