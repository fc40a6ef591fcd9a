import Velquarion.Design
import QtQuick 2.15

// "Continue with Google" / "Continue with GitHub": a ghost button across the row, the provider's
// mark beside its text, both centred.
GhostButton {
    id: button
    property string mark
    font: Typography.inter(11)

    TextMetrics {
        id: metrics
        font: button.font
        text: button.text
    }
    contentItem: Item {
        implicitWidth: 16 + 8 + Math.ceil(metrics.advanceWidth)
        implicitHeight: Math.max(16, Math.ceil(metrics.height))
        Row {
            anchors.centerIn: parent
            spacing: 8
            Text {
                width: 16
                height: 16
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: button.mark
                font: Typography.inter(12, Typography.Bold)
                color: button.titleColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font: button.font
                color: button.titleColor
            }
        }
    }
}
