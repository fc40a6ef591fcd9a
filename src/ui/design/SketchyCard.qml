import Velquarion.Design
import QtQuick 2.15

// A card for any content: a soft offset copy behind a paper face with an ink outline, accent when
// selected, paper-secondary while hovered, with an optional accent strip on the leading edge.
Item {
    id: root
    property bool selected: false
    property bool accentLeft: false
    property bool previewHovered: false
    readonly property bool isHovered: hover.hovered || previewHovered
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2
    implicitHeight: holder.childrenRect.height + 2

    HoverHandler { id: hover }

    SketchyRect {
        objectName: "shadow"
        x: 2
        y: 2
        width: root.width - 2
        height: root.height - 2
        fillColor: root.selected ? Palette.accent : Palette.ink
        opacity: root.selected ? 0.6 : 0.12
    }
    SketchyRect {
        objectName: "face"
        width: root.width - 2
        height: root.height - 2
        fillColor: root.selected ? Palette.accentSoft : root.isHovered ? Palette.paperSecondary : Palette.paper
        strokeColor: root.selected ? Palette.accent : Palette.lineStrong
        strokeWidth: 1.5
    }
    Rectangle {
        objectName: "accentStrip"
        visible: root.accentLeft
        width: 2
        height: root.height - 2
        color: Palette.accent
    }
    Item {
        id: holder
        width: root.width - 2
        height: root.height - 2
    }
}
