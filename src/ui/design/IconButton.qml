import Velquarion.Design
import QtQuick 2.15
import QtQuick.Controls as Controls
import QtQuick.Templates as T

// A small square button for a glyph: nothing behind it at rest, the sketch rectangle while hovered
// or pressed. `glyph` (a VelqIconType) draws an icon; otherwise the text is the glyph. A
// `labelColor` keeps the glyph in that colour in every state (the danger colour of a remove
// button); `toolTip` is shown while the pointer rests on it.
T.Button {
    id: control
    property real size: 24
    property color activeColor: Palette.ink
    property int glyph: -1
    property real glyphSize: 14
    property bool previewHovered: false
    property bool previewPressed: false
    property color labelColor: "transparent"
    property string toolTip
    readonly property bool isHovered: control.hovered || previewHovered
    readonly property bool isPressed: control.pressed || previewPressed
    readonly property color glyphColor: labelColor.a > 0 ? labelColor
                                        : isPressed ? activeColor : isHovered ? Palette.inkSoft : Palette.inkMuted

    hoverEnabled: true
    padding: 0
    implicitWidth: size
    implicitHeight: size
    font: Typography.kalam(13)
    Accessible.description: control.toolTip
    Controls.ToolTip.visible: control.toolTip.length > 0 && control.isHovered
    Controls.ToolTip.text: control.toolTip
    Controls.ToolTip.delay: 500

    contentItem: Item {
        Text {
            objectName: "title"
            anchors.centerIn: parent
            visible: control.glyph < 0
            text: control.text
            font: control.font
            color: control.glyphColor
        }
        VelqIcon {
            objectName: "glyph"
            anchors.centerIn: parent
            visible: control.glyph >= 0
            icon: Math.max(0, control.glyph)
            size: control.glyphSize
            color: control.glyphColor
        }
    }
    background: SketchyRect {
        objectName: "background"
        visible: control.isHovered || control.isPressed
        fillColor: Palette.paperTertiary
        strokeColor: Palette.lineSoft
        strokeWidth: 1
    }
}
