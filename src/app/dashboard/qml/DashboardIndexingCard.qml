import Velquarion.Design
import QtQuick 2.15

// A running index: the project, the bar, the file counts, the time left and the pipeline.
Item {
    id: card
    // name, fraction, files, eta, steps
    property var run: ({})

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
                text: card.run.name || ""
                textFormat: Text.PlainText
                font: Typography.caveat(28, Typography.Bold)
                color: Palette.ink
            }
            Text { text: "…"; font: Typography.caveat(28); color: Palette.ink }
        }
        VelqProgressBar {
            width: parent.innerWidth
            value: card.run.fraction || 0
            color: Palette.accent
        }
        Item {
            width: parent.innerWidth
            height: filesText.implicitHeight
            Text {
                id: filesText
                objectName: "filesProgress"
                text: card.run.files || ""
                font: Typography.kalam(13)
                color: Palette.inkSoft
            }
            Text {
                anchors.right: parent.right
                visible: !!card.run.eta
                text: card.run.eta || ""
                font: Typography.kalam(13)
                color: Palette.inkMuted
            }
        }
        Column {
            spacing: 4
            Repeater {
                model: card.run.steps || []
                delegate: Row {
                    id: step
                    required property var modelData
                    spacing: 8
                    Text {
                        text: step.modelData.mark
                        font: Typography.mono(10)
                        color: step.modelData.done ? Palette.accent : step.modelData.active ? Palette.ink : Palette.inkMuted
                    }
                    Text {
                        text: step.modelData.label
                        font: Typography.mono(10)
                        color: Palette.inkMuted
                    }
                }
            }
        }
    }
}
