import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Loading until start-up has restored the account, then the gate: sign-in, onboarding or the
// menu-bar window. Switches happen at once, without animation. Where the panel is a normal window
// (no tray, so no tray menu) a last row offers Quit under the menu-bar window and the loading page
// (the gate has its own; the wizard keeps its measured steps), and Ctrl+Q quits from any page.
Item {
    id: root
    readonly property real pageHeight: loader.item ? loader.implicitHeight : 100
    implicitHeight: pageHeight + (quitRow.visible ? quitRow.height : 0)
    // The wizard is wider than the other screens.
    implicitWidth: page === "onboarding" ? root.onboardingModel.wizardWidth : 360
    property MenuBarModel menuBar: null
    required property AuthGateModel authGate
    // The first-run wizard's model, handed over by the application.
    property OnboardingModel onboardingModel: null

    Component {
        id: loading
        Item {
            implicitHeight: 100
            Column {
                anchors.centerIn: parent
                spacing: 8
                VelqProgressBar {
                    width: 160
                    anchors.horizontalCenter: parent.horizontalCenter
                    // No measure of how long start-up takes: the bar sweeps until it is done.
                    NumberAnimation on value { from: 0; to: 1; duration: 1200; loops: Animation.Infinite }
                }
                Text {
                    objectName: "loadingText"
                    text: "Loading..."
                    font: Typography.inter(11)
                    color: Palette.textSecondary
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }
        }
    }
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component { id: gate; AuthGateView { model: root.authGate } }
    // qmllint enable unqualified

    readonly property string page: !AppModel.ready ? "loading" : !AppModel.signedIn ? "gate"
                                 : !AppModel.onboardingDone ? (root.onboardingModel ? "onboarding" : "loading")
                                 : root.menuBar ? "menuBar" : "loading"
    onPageChanged: show()
    Component.onCompleted: show()
    // The menu-bar window and the wizard are built with their models (required properties), the
    // others as they are.
    function show() {
        if (page === "menuBar")
            loader.setSource("MenuBarView.qml", { model: root.menuBar })
        else if (page === "onboarding")
            loader.setSource("OnboardingView.qml", { model: root.onboardingModel })
        else
            loader.sourceComponent = page === "gate" ? gate : loading
    }

    Loader {
        id: loader
        width: root.width
        // The shown screen takes the keyboard, so the gate's first field is ready for typing.
        focus: true
    }

    Rectangle {
        id: quitRow
        objectName: "panelQuitRow"
        visible: AppModel.panelIsWindow && (root.page === "menuBar" || root.page === "loading")
        y: root.pageHeight
        width: root.width
        height: 30
        color: Palette.paper
        VelqDivider { width: parent.width }
        PlainTextButton {
            objectName: "panelQuitButton"
            anchors.centerIn: parent
            text: "Quit Velquarion"
            font: Typography.inter(9)
            textColor: Palette.textMuted
            onClicked: AppModel.quit()
        }
    }
    Shortcut {
        sequence: "Ctrl+Q"
        enabled: AppModel.panelIsWindow
        onActivated: AppModel.quit()
    }
}
