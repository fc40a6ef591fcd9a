import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A slim vertical scroll bar that stays visible while the content is taller than its view, so the
// user sees at once that there is more; it can be dragged like any scroll bar.
T.ScrollBar {
    id: control
    orientation: Qt.Vertical
    policy: T.ScrollBar.AsNeeded
    padding: 2
    implicitWidth: 10
    visible: control.size < 1.0

    contentItem: Rectangle {
        objectName: "scrollHandle"
        implicitWidth: 5
        implicitHeight: 24
        radius: 2.5
        color: control.pressed ? Palette.inkSoft : Palette.faded(Palette.inkMuted, 0.6)
    }
}
