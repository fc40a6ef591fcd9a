import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The tray item's panel: 360 points wide, as tall as what it shows.
Window {
    id: panel
    width: 360
    height: Math.max(200, root.implicitHeight)
    color: Palette.paper
    title: "Velquarion"
    // The menu-bar window's model, which the application hands over when it builds the panel.
    property MenuBarModel menuBar: null
    // The sign-in gate's model, given by the application.
    required property AuthGateModel authGate

    RootView {
        id: root
        objectName: "rootView"
        width: panel.width
        menuBar: panel.menuBar
        authGate: panel.authGate
    }
}
