import Velquarion.Design
import QtQuick 2.15

// One local service: its name (with a dot once installed), what it is, its install or start control
// and, after a failed attempt, what went wrong. The owner runs the actions.
SketchyCard {
    id: row
    property string name
    property string description
    property string status
    property string message
    property string recovery
    property bool running: false
    property bool showDot: false
    property string control: "none"
    property bool controlEnabled: true
    property string installText
    property string startText
    signal installClicked()
    signal startClicked()

    accentLeft: status === "error"
    implicitHeight: content.implicitHeight + 24

    Column {
        id: content
        x: 12
        y: 12
        width: row.width - 24
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(texts.implicitHeight, trailing.implicitHeight)
            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - trailing.width - 12
                spacing: 2
                Row {
                    spacing: 8
                    Text {
                        text: row.name
                        font: Typography.inter(13)
                        color: Palette.textPrimary
                    }
                    IndicatorDot {
                        objectName: "dot"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.showDot
                        size: 6
                        color: row.running ? Palette.success : Palette.danger
                        glowing: row.running
                    }
                }
                // What stands in the row may be a long path: it wraps rather than being cut off.
                Text {
                    objectName: "description"
                    width: parent.width
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    text: row.description
                    font: Typography.inter(11)
                    color: Palette.textTertiary
                }
            }
            Item {
                id: trailing
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: childrenRect.width
                height: childrenRect.height
                PrimaryButton {
                    objectName: "installButton"
                    visible: row.control === "install"
                    enabled: row.controlEnabled
                    text: row.installText
                    onClicked: row.installClicked()
                }
                GhostButton {
                    objectName: "startButton"
                    visible: row.control === "start"
                    enabled: row.controlEnabled
                    text: row.startText
                    onClicked: row.startClicked()
                }
                VelqSpinner {
                    objectName: "progress"
                    visible: row.control === "progress"
                }
            }
        }
        Column {
            visible: row.status === "error"
            leftPadding: 32
            width: parent.width
            spacing: 4
            Text {
                width: parent.width - 32
                wrapMode: Text.WordWrap
                text: row.message
                font: Typography.inter(11)
                color: Palette.danger
            }
            Text {
                visible: row.recovery.length > 0
                width: parent.width - 32
                wrapMode: Text.WordWrap
                text: row.recovery
                font: Typography.inter(9)
                color: Palette.textTertiary
            }
        }
    }
}
