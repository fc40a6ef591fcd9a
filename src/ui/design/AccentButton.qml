import Velquarion.Design
import QtQuick 2.15

// The green action; it has no hover look.
SketchButton {
    titleColor: enabled ? Palette.paper : Palette.textDisabled
    fillColor: enabled ? Palette.accent : Palette.accentSoftDisabled
    borderColor: enabled ? Palette.accent : Palette.accentBorder
}
