pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The newest calls of the scope, oldest on top, on a sketch card.
Item {
    id: card
    required property RecentCallListModel calls
    // The tool column: the play mark, then the call's path as logged.
    readonly property real toolColumn: 120
    implicitHeight: column.implicitHeight

    SketchyRect { anchors.fill: parent; fillColor: Palette.paper }
    SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
    Column {
        id: column
        width: parent.width
        padding: 12
        spacing: 8
        Item {
            width: parent.width - 24
            height: pill.implicitHeight
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "RECENT MCP CALLS"
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
            SketchyPill {
                id: pill
                anchors.right: parent.right
                text: "live ●"
                accent: true
            }
        }
        Text {
            objectName: "noCalls"
            visible: card.calls.count === 0
            topPadding: 8
            bottomPadding: 8
            text: "No calls yet. Connect your IDE and start querying."
            font: Typography.kalam(13)
            color: Palette.inkMuted
        }
        Column {
            objectName: "callRows"
            width: parent.width - 24
            Repeater {
                model: card.calls
                delegate: Rectangle {
                    id: callRow
                    required property string time
                    required property string tool
                    required property string projectName
                    required property bool success
                    required property string duration
                    required property bool shaded
                    width: column.width - 24
                    height: cells.implicitHeight + 8
                    color: shaded ? Palette.paperShade : Palette.paper
                    Row {
                        id: cells
                        y: 4
                        width: parent.width
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 64
                            text: callRow.time
                            font: Typography.mono(10)
                            color: Palette.inkMuted
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            width: card.toolColumn
                            spacing: 3
                            VelqIcon {
                                y: 2
                                width: 10; height: 10; size: 10
                                icon: VelqIconType.Play
                                color: Palette.accent
                            }
                            Text {
                                objectName: "callTool"
                                width: card.toolColumn - 13
                                text: callRow.tool
                                textFormat: Text.PlainText
                                font: Typography.mono(10)
                                color: Palette.accent
                                // A path longer than the column goes on below rather than losing its end.
                                wrapMode: Text.Wrap
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: cells.width - 64 - card.toolColumn - 16 - 50 - 32
                            text: callRow.projectName
                            textFormat: Text.PlainText
                            font: Typography.mono(10)
                            color: Palette.ink
                            elide: Text.ElideRight
                        }
                        Item {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 12
                            VelqIcon {
                                anchors.centerIn: parent
                                width: 12; height: 12; size: 12
                                icon: callRow.success ? VelqIconType.Check : VelqIconType.Close
                                color: callRow.success ? Palette.success : Palette.danger
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 50
                            horizontalAlignment: Text.AlignRight
                            text: callRow.duration
                            font: Typography.mono(10)
                            color: Palette.inkMuted
                        }
                    }
                }
            }
        }
    }
}
