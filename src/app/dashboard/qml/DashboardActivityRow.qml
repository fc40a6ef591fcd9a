import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Tokens saved and calls per minute, side by side, for the scope the model gives.
Row {
    id: activity
    required property DashboardActivity figures
    spacing: 20
    readonly property real cardWidth: (width - spacing) / 2
    readonly property real cardHeight: Math.max(tokens.implicitHeight, calls.implicitHeight)
    height: cardHeight

    Item {
        width: activity.cardWidth
        height: activity.cardHeight
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper }
        SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
        Column {
            id: tokens
            width: parent.width
            padding: 16
            spacing: 4
            Text {
                objectName: "tokensSaved"
                width: parent.width - 32
                height: 62
                text: (activity.figures.tokensText || "0") + " "
                font: Typography.caveat(48, Typography.Bold, 1)
                color: Palette.accent
                fontSizeMode: Text.HorizontalFit
                minimumPointSize: 29
                maximumLineCount: 1
                bottomPadding: 6
            }
            Text {
                text: "tokens saved total"
                font: Typography.kalam(13, Typography.Regular, 0.5)
                color: Palette.inkSoft
                bottomPadding: 3
            }
            Text {
                objectName: "savedLine"
                text: activity.figures.savedLine || ""
                font: Typography.caveat(16, Typography.Regular, 0.5)
                color: Palette.inkMuted
            }
        }
    }
    Item {
        width: activity.cardWidth
        height: activity.cardHeight
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper }
        SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
        Column {
            id: calls
            width: parent.width
            padding: 12
            spacing: 8
            Item {
                width: parent.width - 24
                height: Math.max(callsLabel.implicitHeight, peakText.implicitHeight)
                Text {
                    id: callsLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: "CALLS / MIN · SESSION"
                    font: Typography.mono(9)
                    color: Palette.inkMuted
                }
                Text {
                    id: peakText
                    objectName: "peak"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: activity.figures.peak >= 1
                    text: "peak " + activity.figures.peak
                    font: Typography.caveat(16)
                    color: Palette.inkMuted
                }
            }
            SketchySinePlaceholder {
                objectName: "sinePlaceholder"
                visible: activity.figures.buckets.length === 0
                width: parent.width - 24
                height: visible ? 64 : 0
            }
            SketchySparkline {
                objectName: "sparkline"
                visible: activity.figures.buckets.length > 0
                width: parent.width - 24
                height: visible ? 64 : 0
                data: activity.figures.buckets
            }
        }
    }
}
