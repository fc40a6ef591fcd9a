import Velquarion.Design
import QtQuick 2.15

// The upper-case monospaced label above a section.
Text {
    font: Typography.caps(Typography.mono(10, Typography.Regular, 1.5))
    color: Palette.inkMuted
}
