import Velquarion.Design
import QtQuick 2.15

// Background of the sketch buttons: the filled and outlined sketch rectangle over a hard ink copy
// 2 points down and right; pressed, everything moves 1 point towards the copy and the copy goes.
Item {
    id: root
    property color fill: "transparent"
    property color border: "transparent"
    property bool isPressed: false
    property bool isEnabled: true
    readonly property bool shadowVisible: isEnabled && !isPressed
    readonly property real displacement: isPressed ? 1 : 0

    transform: Translate { x: root.displacement; y: root.displacement }

    SketchyRect {
        objectName: "shadow"
        x: 2
        y: 2
        width: root.width
        height: root.height
        visible: root.shadowVisible
        // A silhouette of fill and outline together, as dense as they are.
        fillColor: Palette.faded(Palette.ink, 0.7 * root.fill.a)
        strokeColor: Palette.faded(Palette.ink, 0.7 * root.border.a)
        strokeWidth: 1.5
    }
    SketchyRect {
        objectName: "face"
        anchors.fill: parent
        fillColor: root.fill
        strokeColor: root.border
        strokeWidth: 1.5
    }
}
