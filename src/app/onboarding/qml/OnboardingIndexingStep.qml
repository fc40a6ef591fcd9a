import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Step 4 of 6: how far the first project's indexing has come (it runs when started elsewhere),
// the pipeline rows, and beside them the how-it-works carousel.
Row {
    id: root
    objectName: "indexingStep"
    required property OnboardingModel model
    spacing: 16
    leftPadding: 24
    rightPadding: 24
    readonly property real columnWidth: (width - leftPadding - rightPadding - spacing) / 2

    Column {
        width: root.columnWidth
        spacing: 12

        Column {
            width: parent.width
            spacing: 4
            Text { text: "STEP 4 OF 6 \u00B7 INDEXING"; font: Typography.mono(9); color: Palette.inkMuted }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Chewing on your code."
                font: Typography.caveat(26, Typography.Bold, 0.5)
                color: Palette.ink
            }
        }

        Column {
            objectName: "progressCard"
            visible: root.model.hasProgress
            width: parent.width
            spacing: 4
            VelqProgressBar { width: parent.width; value: root.model.progress; color: Palette.accent }
            Item {
                width: parent.width
                height: filesLabel.implicitHeight
                Text { id: filesLabel; text: root.model.filesText; font: Typography.kalam(11); color: Palette.inkSoft }
                Text {
                    anchors.right: parent.right
                    visible: root.model.estimateText !== ""
                    text: root.model.estimateText
                    font: Typography.kalam(11)
                    color: Palette.inkMuted
                }
            }
            Text {
                visible: root.model.currentFileName !== ""
                width: parent.width
                text: root.model.currentFileName
                font: Typography.mono(9)
                color: Palette.inkMuted
                elide: Text.ElideRight
            }
            Row {
                spacing: 4
                Text { text: "\u26A1"; font: Typography.kalam(11); color: Palette.accent }
                Text { text: root.model.chunksText; font: Typography.kalam(11); color: Palette.accent }
            }
        }
        Text {
            objectName: "indexingHint"
            visible: !root.model.hasProgress || root.model.projectError !== ""
            width: parent.width
            wrapMode: Text.WordWrap
            text: root.model.projectError !== "" ? root.model.projectError : "Indexing runs in the background \u2014 you can continue."
            font: Typography.kalam(11)
            color: root.model.projectError !== "" ? Palette.danger : Palette.inkSoft
        }

        Column {
            objectName: "pipeline"
            width: parent.width
            spacing: 3
            Text { text: "PIPELINE"; font: Typography.mono(9); color: Palette.inkMuted }
            Repeater {
                model: root.model.pipeline
                Column {
                    id: pipelineRow
                    required property string label
                    required property string mark
                    required property string stateWord
                    required property bool done
                    required property bool active
                    width: parent.width
                    spacing: 3
                    Item {
                        width: parent.width
                        height: rowContent.implicitHeight + 4
                        Row {
                            id: rowContent
                            y: 2
                            spacing: 6
                            Text {
                                text: pipelineRow.mark
                                font: Typography.kalam(11)
                                color: pipelineRow.done ? Palette.accent : pipelineRow.active ? Palette.ink : Palette.inkMuted
                            }
                            Text { text: pipelineRow.label; font: Typography.kalam(11); color: Palette.inkSoft }
                        }
                        Text {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: pipelineRow.stateWord
                            font: Typography.mono(9)
                            color: Palette.inkMuted
                        }
                    }
                    VelqDivider { width: parent.width; opacity: 0.3 }
                }
            }
        }
    }

    OnboardingCarousel {
        width: root.columnWidth
        model: root.model
    }
}
