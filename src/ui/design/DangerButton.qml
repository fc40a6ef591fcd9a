import Velquarion.Design
import QtQuick 2.15

// The destructive action. It ignores the enabled flag: disabled, it looks enabled, shadow included.
SketchButton {
    titleColor: Palette.danger
    fillColor: isHovered ? Palette.dangerBackground : Palette.paper
    borderColor: Palette.danger
    backgroundEnabled: true
}
