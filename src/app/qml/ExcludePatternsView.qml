import Velquarion.Design
import QtQuick 2.15

Item {
    id: view
    property string projectId
    property var patterns: []
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 6
        Text { text: "Exclude Patterns"; font: Typography.caveat(26, Typography.Bold); color: Palette.ink }
        Repeater {
            model: view.patterns
            delegate: Text { required property string modelData; text: modelData; font: Typography.mono(12); color: Palette.textPrimary }
        }
    }
}
