import Velquarion.Design
import QtQuick

// The green action; it has no hover look.
SketchButton {
    titleColor: enabled ? Palette.paper : Palette.textDisabled
    fillColor: enabled ? Palette.accent : Palette.accentSoftDisabled
    borderColor: enabled ? Palette.accent : Palette.accentBorder
}
