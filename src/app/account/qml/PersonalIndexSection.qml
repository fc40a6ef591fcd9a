pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C2

// The account's personal indexes: "All Projects (n)" and one card per index with its figures, the
// "this device" tag when a project here has its path, and "✕", which asks before deleting.
Column {
    id: section
    required property AccountPaneModel model
    spacing: 12

    VelqSectionLabel {
        objectName: "personalIndexesLabel"
        text: section.model.personalIndexesLabel
    }
    Column {
        width: section.width
        spacing: 4
        Repeater {
            model: section.model.personalIndexes
            delegate: SketchyCard {
                id: card
                required property string indexId
                required property string name
                required property bool thisDevice
                required property string vectors
                required property string files
                required property string size
                required property string lastIndexed
                width: section.width
                implicitHeight: texts.implicitHeight + 18
                Column {
                    id: texts
                    x: 8
                    y: 8
                    width: card.width - 18 - 32
                    spacing: 4
                    Row {
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.name
                            font: Typography.inter(13, Typography.Bold)
                            color: Palette.textPrimary
                        }
                        TagView {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: card.thisDevice
                            variant: TagVariant.Custom
                            customText: "this device"
                            customColor: Palette.success
                        }
                    }
                    Row {
                        spacing: 12
                        Text { text: card.vectors; font: Typography.inter(9); color: Palette.textTertiary }
                        Text { text: card.files; font: Typography.inter(9); color: Palette.textTertiary }
                        Text { text: card.size; font: Typography.inter(9); color: Palette.textTertiary }
                    }
                    Text {
                        visible: card.lastIndexed.length > 0
                        text: card.lastIndexed
                        font: Typography.inter(9)
                        color: Palette.textMuted
                    }
                }
                IconButton {
                    objectName: "deleteIndexButton"
                    x: card.width - width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    size: 24
                    activeColor: Palette.accent
                    text: "✕"
                    font: Typography.inter(11)
                    contentItem: Text {
                        text: "✕"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font: Typography.inter(11)
                        color: Palette.danger
                    }
                    C2.ToolTip.visible: card.thisDevice && hovered
                    C2.ToolTip.text: "Delete this project and its local index"
                    onClicked: section.model.requestDelete(card.indexId)
                }
            }
        }
    }
    AccountAlert {
        shown: section.model.deletePending
        title: section.model.deleteTitle
        message: section.model.deleteMessage
        confirmText: "Delete"
        cancelText: "Cancel"
        destructive: true
        onConfirmed: section.model.confirmDelete()
        onCancelled: section.model.cancelDelete()
    }
}
