import Velquarion.Design
import QtQuick 2.15

// A hairline across the width it is given.
Rectangle {
    implicitWidth: 100
    implicitHeight: 1
    height: 1
    color: Palette.faded(Palette.lineStrong, 0.3)
}
