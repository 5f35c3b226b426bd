pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Mossgate.Ui

// The people sheet: a modal sheet rising from the bottom of the window. It
// shows the state of its `ListenerProfilesSheetState` (the profiles as they
// were when it opened, updated only by its own successful operations) and
// calls its operations; closing it cancels nothing.
T.Popup {
    id: sheet

    required property HomeScreenState homeState

    // For the window's tests and tools: what the sheet shows.
    property alias activeProfileId: sheetState.activeProfileId
    property alias errorText: sheetState.errorText
    property alias busy: sheetState.busy

    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    parent: T.Overlay.overlay
    width: parent ? Math.min(680, parent.width) : 680
    x: parent ? (parent.width - width) / 2 : 0
    // The panel stands on the window's bottom edge (only its top corners
    // are rounded); its content keeps 24 clear of that edge, and of an
    // on-screen keyboard, so the name field stays above it.
    readonly property real keyboardHeight: OnScreenKeyboard.height
    // (From the wanted height: the popup would shrink its height to fit
    // a position taken from a height it had before.) In a window too low for
    // the whole sheet it takes the window's height less a strip at the top
    // (the dimmed page shows it is a sheet), and its content scrolls.
    readonly property real wantedHeight: contentItem.implicitHeight + topPadding + bottomPadding
    height: parent ? Math.min(wantedHeight, parent.height - 24) : wantedHeight
    y: parent ? parent.height - height : 0
    padding: 20
    topPadding: 22
    bottomPadding: 24 + keyboardHeight
    implicitHeight: wantedHeight

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

    ListenerProfilesSheetState {
        id: sheetState
        homeState: sheet.homeState
    }

    onAboutToShow: {
        sheetState.open()
        content.contentY = 0
        // The active person is in view, however far down the list.
        list.forceLayout()
        list.positionViewAtIndex(Math.max(0, sheetState.activeRow()), ListView.Contain)
        if (sheetState.profiles.count === 1)
            nameInput.forceActiveFocus()
        else
            list.forceActiveFocus()
    }
    onClosed: sheetState.close()

    background: Rectangle {
        color: Theme.panel
        radius: 22
        border.color: Theme.alpha(Theme.textPrimary, 0.09)
        // Only the top corners are rounded.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: Theme.panel
        }
    }

    // The content scrolls only when the window is too low for all of it; a
    // wheel turn at either end of the people list goes on to it.
    contentItem: Flickable {
        id: content
        objectName: "sheetContent"
        implicitHeight: column.implicitHeight
        contentWidth: width
        contentHeight: column.implicitHeight
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: content.width
            spacing: 0

            Text {
                objectName: "sheetTitle"
                width: parent.width
                text: "People and saved playlists"
                color: Theme.textPrimary
                font.pixelSize: 22
                font.weight: Font.Black
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 6 }
            Text {
                width: parent.width
                text: "Each person gets a private saved-track playlist on this device."
                color: Theme.alpha(Theme.textPrimary, 0.66)
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 14 }

            ListView {
                id: list
                objectName: "sheetProfileList"
                width: parent.width
                height: Math.min(250, contentHeight)
                clip: true
                spacing: 6
                boundsBehavior: Flickable.StopAtBounds
                model: sheetState.profiles
                keyNavigationEnabled: true
                // The rows are the Tab stops, in list order. The list itself is
                // none: as a stop it would hand the focus back to the row that
                // last had it, not to the first one.
                Accessible.role: Accessible.List
                Accessible.name: "People"
                delegate: T.AbstractButton {
                    id: row
                    required property string profileId
                    required property string name
                    required property int savedCount
                    required property bool isActive
                    readonly property bool active: isActive
                    readonly property bool changeable: sheetState.canChange(profileId)
                    readonly property bool renaming: sheetState.renamingProfileId === profileId

                    objectName: "sheetRow_" + profileId
                    width: ListView.view.width
                    implicitHeight: 56
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.name: name
                    Accessible.description: sheetState.subtitle(savedCount)
                    Accessible.selected: active
                    onClicked: sheetState.requestSelect(profileId)

                    background: Rectangle {
                        radius: 12
                        color: row.active ? Theme.alpha(Theme.accent, 0.13) : Theme.raisedPanel
                        border.width: row.visualFocus ? 2 : 0
                        border.color: Theme.accent
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }
                    contentItem: Item {
                        Text {
                            id: rowIcon
                            objectName: "sheetRowIcon"
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            // check_circle for the active row, person_outline otherwise
                            text: row.active ? "\ue86c" : "\ue7ff"
                            font.family: Icons.family
                            font.pixelSize: 22
                            color: row.active ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.66)
                        }
                        Column {
                            visible: !row.renaming
                            anchors.left: rowIcon.right
                            anchors.leftMargin: 14
                            anchors.right: rowActions.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                objectName: "sheetRowName"
                                width: parent.width
                                text: row.name
                                color: Theme.textPrimary
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                            }
                            Text {
                                objectName: "sheetRowSubtitle"
                                text: sheetState.subtitle(row.savedCount)
                                color: Theme.alpha(Theme.textPrimary, 0.66)
                                font.pixelSize: 12
                            }
                        }

                        // Renaming: the name in a field, kept with Return or
                        // the check, left with Escape or the cross.
                        Rectangle {
                            visible: row.renaming
                            // The field starts with the name, all of it selected.
                            onVisibleChanged: if (visible) {
                                renameInput.text = sheetState.renameText
                                renameInput.forceActiveFocus(Qt.OtherFocusReason)
                                renameInput.selectAll()
                            }
                            anchors.left: rowIcon.right
                            anchors.leftMargin: 10
                            anchors.right: rowActions.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            height: 36
                            radius: 8
                            color: Theme.alpha(Theme.ink, 0.6)
                            border.color: Theme.accent
                            TextInput {
                                id: renameInput
                                objectName: "sheetRenameField"
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                verticalAlignment: TextInput.AlignVCenter
                                clip: true
                                color: Theme.textPrimary
                                selectionColor: Theme.alpha(Theme.accent, 0.4)
                                font.pixelSize: 15
                                inputMethodHints: Qt.ImhNoPredictiveText
                                Accessible.role: Accessible.EditableText
                                Accessible.name: "New name for " + row.name
                                onTextEdited: sheetState.renameText = text
                                onAccepted: sheetState.requestRename()
                                Keys.onEscapePressed: (event) => {
                                    event.accepted = true
                                    sheetState.cancelRename()
                                    row.forceActiveFocus(Qt.OtherFocusReason)
                                }
                            }
                        }
                        Row {
                            id: rowActions
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            visible: row.changeable
                            width: visible ? implicitWidth : 0
                            IconButton {
                                objectName: row.renaming ? "sheetRenameSave_" + row.profileId
                                                         : "sheetRename_" + row.profileId
                                diameter: 36
                                glyphSize: 20
                                focusPolicy: Qt.NoFocus
                                glyph: row.renaming ? Icons.check : Icons.edit
                                toolTipText: row.renaming ? "Keep this name" : "Rename " + row.name
                                onClicked: row.renaming ? sheetState.requestRename() : sheetState.startRename(row.profileId)
                            }
                            IconButton {
                                objectName: row.renaming ? "sheetRenameCancel_" + row.profileId
                                                         : "sheetRemove_" + row.profileId
                                diameter: 36
                                glyphSize: 20
                                focusPolicy: Qt.NoFocus
                                glyph: row.renaming ? Icons.close : Icons.trash
                                toolTipText: row.renaming ? "Keep the old name" : "Remove " + row.name
                                onClicked: row.renaming ? sheetState.cancelRename() : sheetState.askRemove(row.profileId)
                            }
                        }
                    }
                    // F2 renames the focused person, Delete asks to remove
                    // them (the row's buttons are no Tab stops of their own).
                    Keys.onPressed: (event) => {
                        if (!row.changeable || row.renaming)
                            return
                        if (event.key === Qt.Key_F2) {
                            event.accepted = true
                            sheetState.startRename(row.profileId)
                        } else if (event.key === Qt.Key_Delete) {
                            event.accepted = true
                            sheetState.askRemove(row.profileId)
                        }
                    }
                }
            }

            Text {
                objectName: "sheetRenameError"
                visible: sheetState.renameError !== ""
                topPadding: 6
                width: parent.width
                text: sheetState.renameError
                color: Theme.error
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            // Removing a person asks first, naming them and their saved tracks.
            Item { visible: removeConfirmation.visible; width: 1; height: 10 }
            Rectangle {
                id: removeConfirmation
                objectName: "sheetRemoveConfirmation"
                visible: sheetState.removingProfileId !== ""
                width: parent.width
                height: confirmColumn.implicitHeight + 24
                radius: 12
                color: Theme.alpha(Theme.error, 0.12)
                border.color: Theme.alpha(Theme.error, 0.5)
                Column {
                    id: confirmColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 10
                    Text {
                        objectName: "sheetRemoveQuestion"
                        width: parent.width
                        text: sheetState.removeQuestion
                        color: Theme.textPrimary
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                    }
                    Row {
                        anchors.right: parent.right
                        spacing: 10
                        OutlinedButton {
                            objectName: "sheetRemoveCancel"
                            glyph: Icons.close
                            tint: Theme.textPrimary
                            text: "Keep"
                            onClicked: sheetState.cancelRemove()
                        }
                        OutlinedButton {
                            objectName: "sheetRemoveConfirm"
                            glyph: Icons.trash
                            tint: Theme.error
                            text: "Remove"
                            onClicked: sheetState.requestRemove()
                        }
                    }
                }
            }

            Item { width: 1; height: 18 }
            Text {
                text: "ADD A PERSON"
                color: Theme.accent
                font.pixelSize: 10
                font.weight: Font.Black
                font.letterSpacing: 1.2
            }
            Item { width: 1; height: 8 }

            // A filled field without an outline; its label rests inside it
            // like a placeholder and floats up, small, once the field has the
            // focus or a name.
            Rectangle {
                objectName: "sheetNameFieldBox"
                width: parent.width
                height: 56
                radius: 10
                color: Theme.raisedPanel
                border.width: 0

                readonly property bool floated: nameInput.activeFocus || nameInput.text.length > 0

                // A press anywhere on the field puts the cursor in it.
                TapHandler { onTapped: nameInput.forceActiveFocus(Qt.MouseFocusReason) }

                Text {
                    objectName: "sheetNameLabel"
                    x: 14
                    y: parent.floated ? 7 : (parent.height - height) / 2
                    text: "Name"
                    color: nameInput.activeFocus ? Theme.accent : Theme.alpha(Theme.textPrimary, 0.66)
                    font.pixelSize: parent.floated ? 11 : 15
                    Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                    Behavior on font.pixelSize { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                }
                TextInput {
                    id: nameInput
                    objectName: "sheetNameField"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    y: 25
                    clip: true
                    color: Theme.textPrimary
                    selectionColor: Theme.alpha(Theme.accent, 0.4)
                    font.pixelSize: 15
                    activeFocusOnTab: true
                    // Names, not sentences: no word suggestions.
                    inputMethodHints: Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeyDone
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Name"
                    text: sheetState.name
                    onTextChanged: sheetState.name = text
                    // Enter creates, except while a creation runs (like the
                    // disabled button).
                    onAccepted: if (!sheetState.busy) sheetState.requestCreate()
                    // Typed on an on-screen keyboard, each word starts with a
                    // capital (the input method hints have no such choice; a
                    // physical keyboard types as the listener types).
                    property bool capitaliseWords: OnScreenKeyboard.visible
                    onTextEdited: {
                        const at = cursorPosition - 1
                        if (!capitaliseWords || at < 0 || selectedText.length > 0 || preeditText.length > 0)
                            return
                        const typed = text.charAt(at)
                        if ((at === 0 || /\s/.test(text.charAt(at - 1))) && typed !== typed.toUpperCase()) {
                            remove(at, at + 1)
                            insert(at, typed.toUpperCase())
                        }
                    }
                    Text {
                        objectName: "sheetNameHint"
                        visible: nameInput.text.length === 0 && nameInput.activeFocus
                        text: "e.g. Jamie"
                        color: Theme.alpha(Theme.textPrimary, 0.4)
                        font.pixelSize: 15
                    }
                }
            }
            Item { visible: error.visible; width: 1; height: 6 }
            Text {
                id: error
                objectName: "sheetErrorText"
                visible: sheetState.errorText !== ""
                width: parent.width
                text: sheetState.errorText
                color: Theme.error
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 14 }

            Item {
                width: parent.width
                height: createButton.height
                T.AbstractButton {
                    id: createButton
                    objectName: "sheetCreateButton"
                    anchors.right: parent.right
                    text: "Create saved playlist"
                    enabled: !sheetState.busy
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.name: text
                    implicitWidth: createRow.implicitWidth + 36
                    implicitHeight: 44
                    onClicked: sheetState.requestCreate()
                    contentItem: Item {
                        Row {
                            id: createRow
                            anchors.centerIn: parent
                            spacing: 8
                            Item {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18
                                height: 18
                                Text {
                                    anchors.centerIn: parent
                                    visible: !sheetState.busy
                                    text: "\ue7fe" // person_add
                                    font.family: Icons.family
                                    font.pixelSize: 18
                                    color: Theme.ink
                                }
                                // The busy spinner: an open ring turning.
                                Rectangle {
                                    id: spinner
                                    objectName: "sheetSpinner"
                                    anchors.fill: parent
                                    visible: sheetState.busy
                                    radius: 9
                                    color: "transparent"
                                    border.width: 2
                                    border.color: Theme.ink
                                    Rectangle {
                                        width: 8
                                        height: 8
                                        color: Theme.accent
                                    }
                                    RotationAnimator on rotation {
                                        running: spinner.visible
                                        from: 0
                                        to: 360
                                        duration: 900
                                        loops: Animation.Infinite
                                    }
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: createButton.text
                                color: Theme.ink
                                font.pixelSize: 14
                                font.weight: Font.Bold
                            }
                        }
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: createButton.enabled ? (createButton.pressed ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                                                    : Theme.alpha(Theme.accent, 0.5)
                        border.width: createButton.visualFocus ? 2 : 0
                        border.color: Theme.textPrimary
                    }
                }
            }
        }
    }
}
