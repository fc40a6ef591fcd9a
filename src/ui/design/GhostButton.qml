import Velquarion.Design
import QtQuick 2.15

// The paper-filled secondary action; its fill follows the hover whether enabled or not.
SketchButton {
    titleColor: enabled ? Palette.ink : Palette.textDisabled
    fillColor: isHovered ? Palette.paperTertiary : Palette.paper
    borderColor: enabled ? Palette.ink : Palette.textDisabled
}
