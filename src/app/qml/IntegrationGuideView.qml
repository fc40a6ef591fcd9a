import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

Item {
    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10
        Text { text: "Connect to AI Tools"; font: Typography.caveat(28, Typography.Bold); color: Palette.ink }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Each project serves its tools on its own port. Point your agent's MCP configuration at velquarion-mcp with the project's port."
            font: Typography.inter(12)
            color: Palette.textSecondary
        }
        Repeater {
            model: AppModel.projects
            delegate: Text {
                required property string name
                required property int port
                text: name + ": velquarion-mcp --port " + port
                font: Typography.mono(12)
                color: Palette.ink
            }
        }
    }
}
