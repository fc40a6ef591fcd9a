import Velquarion.Design
import QtQuick 2.15

// The sketch rectangle at the size its parent gives it, filled and/or stroked. A stroke is centred
// on the outline, so the painted item reaches a little past this item's bounds.
Item {
    id: root
    property color fillColor: "transparent"
    property color strokeColor: "transparent"
    property real strokeWidth: 0
    property bool dashed: false
    readonly property real bleed: strokeWidth / 2 + 1

    SketchyShape {
        x: -root.bleed
        y: -root.bleed
        width: root.width + 2 * root.bleed
        height: root.height + 2 * root.bleed
        inset: root.bleed
        fillColor: root.fillColor
        strokeColor: root.strokeColor
        strokeWidth: root.strokeWidth
        dashed: root.dashed
    }
}
