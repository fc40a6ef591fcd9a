import QtQuick 2.15
import QtTest
import Velquarion.App

// The pane's interactions: a tab switch drops a pending confirmation, every destructive action
// asks first (the usage metrics' reset excepted), Escape cancels and Return confirms.
Item {
    id: root
    width: 660
    height: 600

    Component {
        id: paneComponent
        SettingsPane {
            width: 660
            height: 600
            model: fixture.settings
            updates: fixture.updates
            languageServers: fixture.languageServers
        }
    }

    TestCase {
        name: "SettingsPane"
        when: windowShown

        function named(item, name) { return findChild(item, name) }
        function show(pane, tab) {
            pane.selectedTab = tab
            wait(50)
            return named(pane, "tabContent").item
        }

        function test_aTabSwitchDropsAPendingConfirmation() {
            const pane = createTemporaryObject(paneComponent, root)
            verify(pane)
            let workspace = show(pane, "Workspace")
            const remove = named(workspace, "removeProject")
            verify(remove)
            mouseClick(remove)
            const alert = named(workspace, "deleteProjectAlert")
            verify(alert.visible)
            compare(named(alert, "alertTitle").text, "Delete \"webshop\"?")
            show(pane, "Services")
            workspace = show(pane, "Workspace")
            verify(!named(workspace, "deleteProjectAlert").visible)
            compare(fixture.removedProjects(), 0)
        }

        function test_removingAProjectAsksThenRemoves() {
            const pane = createTemporaryObject(paneComponent, root)
            const workspace = show(pane, "Workspace")
            const before = fixture.projectCount()
            mouseClick(named(workspace, "removeProject"))
            keyClick(Qt.Key_Escape)
            verify(!named(workspace, "deleteProjectAlert").visible)
            compare(fixture.removedProjects(), 0)
            mouseClick(named(workspace, "removeProject"))
            mouseClick(named(named(workspace, "deleteProjectAlert"), "alertConfirm"))
            fixture.settle()
            compare(fixture.removedProjects(), 1)
            compare(fixture.projectCount(), before - 1)
        }

        function test_destructiveResetsAskFirst() {
            const pane = createTemporaryObject(paneComponent, root)
            const advanced = show(pane, "Advanced")
            const alert = named(advanced, "confirmation")
            const titles = { resetOnboarding: "Reset Onboarding?", clearAllIndexes: "Clear All Indexes?",
                             resetAllSettings: "Reset All Settings?" }
            const count = fixture.projectCount()
            for (const button in titles) {
                named(advanced, button).clicked()
                verify(alert.visible, button)
                compare(named(alert, "alertTitle").text, titles[button])
                keyClick(Qt.Key_Escape)
                verify(!alert.visible, button)
            }
            fixture.settle()
            verify(fixture.onboardingDone())
            compare(fixture.projectCount(), count)
            compare(fixture.removedProjects(), 0)

            // The usage metrics are reset at once.
            verify(fixture.metricsCalls() > 0)
            named(advanced, "resetUsageMetrics").clicked()
            verify(!alert.visible)
            compare(fixture.metricsCalls(), 0)

            // Return confirms.
            named(advanced, "resetOnboarding").clicked()
            keyClick(Qt.Key_Return)
            verify(!alert.visible)
            verify(!fixture.onboardingDone())
        }
    }
}
