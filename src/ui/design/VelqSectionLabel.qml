import Velquarion.Design
import QtQuick

// The upper-case monospaced label above a section.
Text {
    font: Typography.caps(Typography.mono(10, Typography.Regular, 1.5))
    color: Palette.inkMuted
}
