import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// The divider between groups of a VelqMenu's entries.
T.MenuSeparator {
    objectName: "menuSeparator"
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    topPadding: 3
    bottomPadding: 3
    leftPadding: 6
    rightPadding: 6
    contentItem: Rectangle {
        implicitWidth: 120
        implicitHeight: 1
        color: Palette.faded(Palette.lineStrong, 0.4)
    }
}
