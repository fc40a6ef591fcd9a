import Velquarion.Design
import QtQuick 2.15

// One button whose look is chosen while it shows (ghost until copied, then accent): the looks of
// PrimaryButton, GhostButton and AccentButton on one control, so the keyboard's place survives a
// change of look.
SketchButton {
    id: control
    enum Look { Primary, Ghost, Accent }
    property int look: AnyStyleButton.Primary

    titleColor: !enabled ? Palette.textDisabled : look === AnyStyleButton.Ghost ? Palette.ink : Palette.paper
    fillColor: {
        switch (look) {
        case AnyStyleButton.Ghost: return isHovered ? Palette.paperTertiary : Palette.paper
        case AnyStyleButton.Accent: return enabled ? Palette.accent : Palette.accentSoftDisabled
        default: return enabled ? Palette.ink : Palette.faded(Palette.textDisabled, 0.4)
        }
    }
    borderColor: {
        switch (look) {
        case AnyStyleButton.Ghost: return enabled ? Palette.ink : Palette.textDisabled
        case AnyStyleButton.Accent: return enabled ? Palette.accent : Palette.accentBorder
        default: return Palette.ink
        }
    }
}
