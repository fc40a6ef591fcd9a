import Velquarion.Design
import QtQuick 2.15

// One line of service status: a dot (green and glowing when running, red otherwise), the name and
// an optional count.
Row {
    id: root
    property string name
    property bool isRunning: false
    // A number, or undefined / null for none.
    property var count: undefined
    spacing: 6

    IndicatorDot {
        anchors.verticalCenter: parent.verticalCenter
        size: 6
        color: root.isRunning ? Palette.success : Palette.danger
        glowing: root.isRunning
    }
    Text {
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        text: Format.serviceLabel(root.name, root.count)
        font: Typography.inter(11)
        color: Palette.textTertiary
    }
}
