import Velquarion.Design
import QtQuick 2.15

// Step 1 of 6: the promise, and the same question asked without and with retrieval.
Column {
    id: root
    objectName: "welcomeStep"
    spacing: 20
    leftPadding: 24
    rightPadding: 24
    readonly property real innerWidth: width - leftPadding - rightPadding

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "FOR AI-POWERED DEVELOPERS"
        font: Typography.mono(9, Typography.Regular, 1)
        color: Palette.inkMuted
    }

    Column {
        width: root.innerWidth
        spacing: 8
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            text: "Your AI coding agent is<br>wasting <b>82%</b> of tokens."
            font: Typography.caveat(32, Typography.Bold, 0.5)
            color: Palette.ink
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Velquarion fixes that. Setup takes 90 seconds."
            font: Typography.kalam(13)
            color: Palette.inkSoft
        }
    }

    Row {
        id: comparison
        width: root.innerWidth
        spacing: 12
        readonly property real cardWidth: (width - arrow.width - 2 * spacing) / 2

        Column {
            width: comparison.cardWidth
            spacing: 4
            Item {
                width: parent.width
                height: withoutPill.implicitHeight
                Text { anchors.verticalCenter: parent.verticalCenter; text: "WITHOUT"; font: Typography.mono(9); color: Palette.inkMuted }
                SketchyPill { id: withoutPill; anchors.right: parent.right; text: "now" }
            }
            OnboardingTerminalPanel {
                width: parent.width
                height: 88
                outlineColor: Palette.lineStrong
                outlineWidth: 1.5
                lineSpacing: 3
                lines: [
                    { text: "$ ask: how does auth work?", color: Palette.terminalDim },
                    { text: "\u2192 reading 847 files\u2026", color: Palette.terminalDim },
                    { text: "\u26A1 45,230 tokens used", color: Palette.danger },
                    { text: "\u2248 $0.11 / query", color: Palette.faded(Palette.danger, 0.7) }
                ]
            }
        }
        Text {
            id: arrow
            topPadding: 44
            text: "\u2192"
            font: Typography.caveat(24)
            color: Palette.inkMuted
        }
        Column {
            width: comparison.cardWidth
            spacing: 4
            Item {
                width: parent.width
                height: withPill.implicitHeight
                Text { anchors.verticalCenter: parent.verticalCenter; text: "WITH RAG"; font: Typography.mono(9); color: Palette.accent }
                SketchyPill { id: withPill; anchors.right: parent.right; text: "after"; accent: true }
            }
            OnboardingTerminalPanel {
                width: parent.width
                height: 88
                outlineColor: Palette.accent
                outlineWidth: 1.5
                lineSpacing: 3
                lines: [
                    { text: "$ ask: how does auth work?", color: Palette.terminalDim },
                    { text: "\u2192 3 semantic chunks retrieved", color: Palette.accent },
                    { text: "\u26A1 8,100 tokens used (-82%)", color: Palette.success },
                    { text: "\u2248 $0.02 / query", color: Palette.faded(Palette.success, 0.8) }
                ]
            }
        }
    }

    Text {
        width: root.innerWidth
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "Benchmarked on the Excalidraw code base \u00B7 45,230 \u2192 8,100 tokens \u00B7 same query in both runs"
        font: Typography.mono(9)
        color: Palette.inkMuted
    }
}
