import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// A running index: the project, the bar, the file counts, the time left and the pipeline.
Item {
    id: card
    required property DashboardIndexing run

    PaperDotBackground {
        anchors.fill: parent
        opacity: 0.3
    }
    Column {
        anchors.centerIn: parent
        width: Math.min(520, card.width)
        padding: 48
        spacing: 20
        readonly property real innerWidth: width - 96
        Item {
            width: parent.innerWidth
            height: pill.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "INDEXING PROJECT"
                font: Typography.mono(10)
                color: Palette.inkMuted
            }
            SketchyPill { id: pill; anchors.right: parent.right; text: "◌ indexing"; accent: true }
        }
        Row {
            objectName: "chewing"
            Text { text: "Chewing on "; font: Typography.caveat(28); color: Palette.ink }
            Text {
                objectName: "indexingName"
                text: card.run.name
                textFormat: Text.PlainText
                font: Typography.caveat(28, Typography.Bold)
                color: Palette.ink
            }
            Text { text: "…"; font: Typography.caveat(28); color: Palette.ink }
        }
        VelqProgressBar {
            width: parent.innerWidth
            value: card.run.fraction
            color: Palette.accent
        }
        Item {
            width: parent.innerWidth
            height: filesText.implicitHeight
            Text {
                id: filesText
                objectName: "filesProgress"
                text: card.run.files
                font: Typography.kalam(13)
                color: Palette.inkSoft
            }
            Text {
                anchors.right: parent.right
                visible: card.run.eta.length > 0
                text: card.run.eta
                font: Typography.kalam(13)
                color: Palette.inkMuted
            }
        }
        Column {
            spacing: 4
            Repeater {
                model: card.run.steps
                delegate: Row {
                    id: step
                    required property string mark
                    required property string label
                    required property bool done
                    required property bool active
                    spacing: 8
                    Text {
                        text: step.mark
                        font: Typography.mono(10)
                        color: step.done ? Palette.accent : step.active ? Palette.ink : Palette.inkMuted
                    }
                    Text {
                        text: step.label
                        font: Typography.mono(10)
                        color: Palette.inkMuted
                    }
                }
            }
        }
    }
}
