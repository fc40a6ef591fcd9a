import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The tray item's panel: 360 points wide (the first-run wizard's 580), as tall as what it shows.
Window {
    id: panel
    property OnboardingModel onboardingModel: null
    width: Math.max(360, root.implicitWidth)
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
        onboardingModel: panel.onboardingModel
        width: panel.width
        menuBar: panel.menuBar
        authGate: panel.authGate
    }
}
