import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The indexing screen: the project that indexes, its progress, file counts, the time left and the
// four-step pipeline.
Column {
    id: screen
    objectName: "menuBarIndexing"
    required property MenuBarModel model
    readonly property real inner: width - 28

    padding: 14
    spacing: 12

    MenuBarHeader {
        width: screen.inner
        pill: "\u25CC indexing"
    }
    // The name is plain text in bold between the fixed words, never parsed as markup.
    Row {
        Text {
            id: chewing
            text: "Chewing on "
            font: Typography.caveat(20)
            color: Palette.ink
        }
        Text {
            objectName: "indexingName"
            width: Math.min(implicitWidth, screen.inner - chewing.implicitWidth - ellipsis.implicitWidth)
            text: screen.model.indexingName
            textFormat: Text.PlainText
            font: Typography.caveat(20, Typography.Bold)
            color: Palette.ink
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            id: ellipsis
            text: "\u2026"
            font: Typography.caveat(20)
            color: Palette.ink
        }
    }
    VelqProgressBar {
        width: screen.inner
        value: screen.model.indexingFraction
        color: Palette.accent
    }
    Item {
        width: screen.inner
        height: files.implicitHeight
        Text {
            id: files
            objectName: "indexingFiles"
            text: screen.model.indexingFiles
            font: Typography.kalam(11)
            color: Palette.inkSoft
        }
        Text {
            anchors.right: parent.right
            visible: text.length > 0
            text: screen.model.indexingEstimate
            font: Typography.kalam(11)
            color: Palette.inkMuted
        }
    }
    Column {
        spacing: 2
        Repeater {
            model: screen.model.pipeline
            delegate: Row {
                id: step
                required property string mark
                required property string label
                required property bool done
                required property bool active
                objectName: "pipelineStep"
                spacing: 6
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
