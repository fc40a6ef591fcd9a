import Velquarion.Design
import QtQuick 2.15

// The ink-filled main action.
SketchButton {
    titleColor: enabled ? Palette.paper : Palette.textDisabled
    fillColor: enabled ? Palette.ink : Palette.faded(Palette.textDisabled, 0.4)
    borderColor: Palette.ink
}
