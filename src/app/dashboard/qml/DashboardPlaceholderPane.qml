import Velquarion.Design
import QtQuick 2.15

// Stands in for a pane whose screen is not part of this build.
Item {
    property string title
    PaperDotBackground {
        anchors.fill: parent
        opacity: 0.3
    }
    Text {
        anchors.centerIn: parent
        text: parent.title
        font: Typography.caveat(28, Typography.Bold, 1)
        color: Palette.inkMuted
    }
}
