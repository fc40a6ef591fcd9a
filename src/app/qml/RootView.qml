import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Loading until start-up has restored the account, then the gate: sign-in, onboarding or the
// menu-bar window. Switches happen at once, without animation.
Item {
    id: root
    // The first-run wizard's model, handed over by the application (absent in views without one).
    property OnboardingModel onboardingModel: null
    implicitHeight: loader.item ? loader.implicitHeight : 100
    // The wizard is wider than the other screens.
    implicitWidth: loader.sourceComponent === onboarding ? root.onboardingModel.wizardWidth : 360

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
    Component { id: gate; AuthGateView {} }
    Component { id: menuBar; MenuBarView {} }
    // The wizard is given its model by this view's id, which the lint of this Qt version takes for an
    // unqualified name inside a component.
    // qmllint disable unqualified
    Component { id: onboarding; OnboardingView { model: root.onboardingModel } }
    // qmllint enable unqualified

    Loader {
        id: loader
        width: root.width
        // The shown screen takes the keyboard, so the gate's first field is ready for typing.
        focus: true
        sourceComponent: !AppModel.ready ? loading : !AppModel.signedIn ? gate : AppModel.onboardingDone ? menuBar : root.onboardingModel ? onboarding : loading
    }
}
