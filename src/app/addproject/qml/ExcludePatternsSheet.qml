pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The exclude-pattern editor of one project: the active patterns (built-in ones marked, the
// others removable), a custom pattern, the presets, and "Save & Re-index". Return in the pattern
// field adds it; elsewhere Return saves (while the set changed) and Escape cancels.
FocusScope {
    id: editor
    objectName: "excludePatternsSheet"
    required property ExcludePatternsModel model
    implicitWidth: 520
    implicitHeight: 580
    focus: true
    // How long a row, or the notice of an empty list, takes to fade in or out.
    readonly property int fadeDuration: 250

    Keys.onReturnPressed: editor.model.save()
    Keys.onEnterPressed: editor.model.save()
    Keys.onEscapePressed: editor.model.cancel()

    Rectangle {
        anchors.fill: parent
        color: Palette.paperBackground
    }

    Item {
        id: header
        width: parent.width
        height: titleBlock.height + 32
        Column {
            id: titleBlock
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                text: "Exclude Patterns"
                font: Typography.inter(16, Typography.Bold)
                color: Palette.textPrimary
            }
            Text {
                text: "Files matching these patterns will be excluded from indexing"
                font: Typography.inter(11)
                color: Palette.textTertiary
            }
        }
        Text {
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "✕"
            font: Typography.inter(11)
            color: Palette.textMuted
            TapHandler { onTapped: editor.model.cancel() }
        }
    }
    VelqDivider {
        id: topDivider
        anchors.top: header.bottom
        width: parent.width
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.top: topDivider.bottom
        anchors.bottom: bottomDivider.top
        width: parent.width
        clip: true
        contentWidth: width
        contentHeight: content.height + 32
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 20

            Column {
                width: content.width
                spacing: 12
                Item {
                    width: content.width
                    height: activeLabel.height
                    VelqSectionLabel { id: activeLabel; text: "Active Patterns" }
                    Text {
                        objectName: "countText"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: editor.model.countText
                        font: Typography.inter(9)
                        color: Palette.textTertiary
                    }
                }
                // Shown once the list has no rows left, fading in after the last row has faded out.
                Rectangle {
                    id: notice
                    objectName: "emptyNotice"
                    visible: false
                    opacity: 0
                    states: State {
                        name: "shown"
                        when: editor.model.empty && rows.drawn === 0
                        PropertyChanges { notice.visible: true; notice.opacity: 1 }
                    }
                    transitions: Transition {
                        to: "shown"
                        NumberAnimation { objectName: "emptyNoticeFadeIn"; property: "opacity"; duration: editor.fadeDuration }
                    }
                    width: content.width
                    height: noticeRow.height + 24
                    color: Palette.accentTint
                    border.color: Palette.accentBorder
                    border.width: 1.5
                    Row {
                        id: noticeRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            text: "i"
                            font: Typography.inter(11, Typography.Bold)
                            color: Palette.accent
                        }
                        Text {
                            text: "No patterns configured. All files will be indexed."
                            font: Typography.inter(11)
                            color: Palette.textTertiary
                        }
                    }
                }
                Rectangle {
                    objectName: "patternList"
                    visible: !editor.model.empty || rows.drawn > 0
                    width: content.width
                    height: rows.height
                    color: "transparent"
                    border.color: Palette.lineStrong
                    border.width: 1.5
                    // Rows fade in when added and out when removed, the last ones too; the rows
                    // below slide to their new places.
                    ListView {
                        id: rows
                        objectName: "patternRows"
                        // The rows it still draws: a change reaches them at the list's next layout,
                        // and a removed row stays until it has faded out. The list stays till then.
                        readonly property int drawn: contentItem.children.length
                        width: parent.width
                        height: contentHeight
                        interactive: false
                        model: editor.model.patterns
                        add: Transition {
                            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: editor.fadeDuration }
                        }
                        displaced: Transition {
                            NumberAnimation { property: "y"; duration: editor.fadeDuration; easing.type: Easing.OutQuad }
                        }
                        delegate: Item {
                            id: row
                            required property string pattern
                            required property bool builtIn
                            required property bool divider
                            objectName: "pattern:" + pattern
                            // Kept on screen while it fades out, then let go.
                            ListView.onRemove: leave.start()
                            SequentialAnimation {
                                id: leave
                                objectName: "rowFadeOut"
                                PropertyAction { target: row; property: "ListView.delayRemove"; value: true }
                                NumberAnimation { target: row; property: "opacity"; to: 0; duration: editor.fadeDuration }
                                PropertyAction { target: row; property: "ListView.delayRemove"; value: false }
                            }
                            width: rows.width
                            height: patternText.implicitHeight + 16
                            Text {
                                id: patternText
                                x: 12
                                width: parent.width - 24 - trailing.width - 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.pattern
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: Typography.inter(11)
                                color: row.builtIn ? Palette.textTertiary : Palette.textSecondary
                            }
                            Text {
                                id: trailing
                                objectName: row.builtIn ? "builtInTag" : "removeButton"
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.builtIn ? "BUILT-IN" : "✕"
                                font: row.builtIn ? Typography.inter(9, Typography.Bold, 0.5) : Typography.inter(9)
                                color: row.builtIn ? Palette.textMuted : Palette.danger
                                TapHandler {
                                    enabled: !row.builtIn
                                    onTapped: editor.model.removePattern(row.pattern)
                                }
                            }
                            VelqDivider {
                                visible: row.divider
                                anchors.bottom: parent.bottom
                                width: parent.width
                            }
                        }
                    }
                }
            }

            VelqDivider { width: content.width }

            Column {
                width: content.width
                spacing: 12
                VelqSectionLabel { text: "Add Custom Pattern" }
                Row {
                    spacing: 8
                    VelqTextField {
                        objectName: "patternField"
                        width: content.width - addButton.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: "e.g., *.log, temp/**, **/generated/**"
                        text: editor.model.newPattern
                        onTextEdited: editor.model.newPattern = text
                        // Return here adds the pattern (when it may be added) and never saves.
                        Keys.onReturnPressed: event => {
                            if (editor.model.canAdd) editor.model.addPattern()
                            event.accepted = true
                        }
                        Keys.onEnterPressed: event => {
                            if (editor.model.canAdd) editor.model.addPattern()
                            event.accepted = true
                        }
                    }
                    PrimaryButton {
                        id: addButton
                        objectName: "addPatternButton"
                        text: "Add"
                        enabled: editor.model.canAdd
                        onClicked: editor.model.addPattern()
                    }
                }
                Text {
                    width: content.width
                    wrapMode: Text.Wrap
                    text: "Glob syntax: * matches characters, ** matches any path, ? matches single char"
                    font: Typography.inter(9)
                    color: Palette.textMuted
                }
            }

            VelqDivider { width: content.width }

            Column {
                width: content.width
                spacing: 12
                Item {
                    width: content.width
                    height: addCommon.height
                    VelqSectionLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Quick Add Presets"
                    }
                    SectionActionButton {
                        id: addCommon
                        objectName: "addCommonButton"
                        anchors.right: parent.right
                        text: "Add Common"
                        onClicked: editor.model.addCommonPresets()
                    }
                }
                Grid {
                    id: presetGrid
                    columns: 3
                    rowSpacing: 8
                    columnSpacing: 8
                    readonly property real cellWidth: (content.width - 2 * columnSpacing) / 3
                    Repeater {
                        model: editor.model.presets
                        delegate: Rectangle {
                            id: chip
                            required property string name
                            required property string pattern
                            required property bool added
                            objectName: "preset:" + pattern
                            width: presetGrid.cellWidth
                            height: chipColumn.height + 16
                            color: chip.added ? Palette.successBackground : Palette.paperSecondary
                            border.color: chip.added ? Palette.successBorder : Palette.lineStrong
                            border.width: 1.5
                            Column {
                                id: chipColumn
                                x: 8
                                y: 8
                                width: parent.width - 16 - (check.visible ? check.width + 4 : 0)
                                spacing: 1
                                Text {
                                    width: parent.width
                                    elide: Text.ElideRight
                                    text: chip.name
                                    font: Typography.inter(11)
                                    color: chip.added ? Palette.success : Palette.textSecondary
                                }
                                Text {
                                    width: parent.width
                                    elide: Text.ElideRight
                                    text: chip.pattern
                                    font: Typography.inter(9)
                                    color: Palette.textMuted
                                }
                            }
                            Text {
                                id: check
                                visible: chip.added
                                anchors.right: parent.right
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: "✓"
                                font: Typography.inter(11, Typography.Bold)
                                color: Palette.success
                            }
                            TapHandler {
                                enabled: !chip.added
                                onTapped: editor.model.addPreset(chip.pattern)
                            }
                        }
                    }
                }
            }
        }
    }

    VelqDivider {
        id: bottomDivider
        anchors.bottom: footer.top
        width: parent.width
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: saveButton.implicitHeight + 32
        DangerButton {
            objectName: "clearAllButton"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Clear All"
            enabled: !editor.model.empty
            onClicked: editor.model.clearAll()
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            GhostButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: editor.model.cancel()
            }
            PrimaryButton {
                id: saveButton
                objectName: "saveButton"
                text: "Save & Re-index"
                enabled: editor.model.canSave
                onClicked: editor.model.save()
            }
        }
    }
}
