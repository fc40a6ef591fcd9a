import Velquarion.Design
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// A form's send button: its title, or only a small spinning indicator while the request runs.
PrimaryButton {
    id: button
    property bool busy: false
    font: Typography.inter(11)

    TextMetrics {
        id: metrics
        font: button.font
        text: button.text
    }
    contentItem: Item {
        implicitWidth: button.busy ? 16 : Math.ceil(metrics.advanceWidth)
        implicitHeight: Math.ceil(metrics.height)
        Text {
            objectName: "title"
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            font: button.font
            color: button.titleColor
        }
        C.BusyIndicator {
            objectName: "progress"
            anchors.centerIn: parent
            width: 16
            height: 16
            visible: button.busy
            running: button.busy
        }
    }
}
