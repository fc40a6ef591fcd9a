import Velquarion.Design
import QtQuick 2.15

// A page that scrolls vertically: its children stand in one column (spacing 20, padding 16) on
// the paper background, with a slim indicator at the right edge while the content is taller than
// the page.
Rectangle {
    id: root
    default property alias content: column.data
    readonly property real innerWidth: width - 32
    property alias flickable: flick
    color: Palette.paperBackground

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: column
            x: 16
            y: 16
            width: root.innerWidth
            spacing: 20
        }
    }
    Rectangle {
        objectName: "scrollIndicator"
        visible: flick.contentHeight > flick.height
        x: root.width - 5
        y: flick.visibleArea.yPosition * root.height
        width: 3
        height: Math.max(16, flick.visibleArea.heightRatio * root.height)
        radius: 1.5
        color: Palette.faded(Palette.inkMuted, 0.5)
    }
}
