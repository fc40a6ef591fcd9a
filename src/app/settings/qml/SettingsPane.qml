import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// The settings pane: four tabs at the top, a divider, and the selected tab's content, built anew
// on each selection so that a tab's pending confirmation does not survive a switch. It starts on
// the Account tab. Shown in the dashboard's detail area and in a window of its own.
Rectangle {
    id: pane
    required property SettingsModel model
    required property UpdateModel updates
    property LanguageServerSettingsModel languageServers: null
    // The account pane's model: the pane is stacked above the update section when given.
    property AccountPaneModel accountModel: null
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component { id: accountPaneComponent; AccountPane { model: pane.accountModel } }
    // qmllint enable unqualified
    readonly property Component accountPane: accountModel !== null ? accountPaneComponent : null
    property string selectedTab: "Account"
    color: Palette.paperBackground
    implicitWidth: 660
    implicitHeight: 600

    Row {
        id: tabBar
        objectName: "tabBar"
        x: 12
        // The tabs read this screen's ids, which the lint of this Qt version takes for unqualified names.
        // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
        // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
        // qmllint disable unqualified
        Repeater {
            model: pane.model.tabs
            // A tab is a button: Tab reaches it before the tab's content, Space selects it.
            delegate: T.AbstractButton {
                id: tabButton
                required property string modelData
                readonly property bool selected: pane.selectedTab === modelData
                objectName: "tab" + modelData
                focusPolicy: Qt.StrongFocus
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                font: Typography.inter(11, selected ? Typography.Bold : Typography.Regular)
                contentItem: Text {
                    text: tabButton.modelData
                    font: tabButton.font
                    color: tabButton.selected ? Palette.textPrimary : Palette.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                // The selected tab's fill and its accent underline; a thin outline while it has the keyboard.
                background: Rectangle {
                    color: tabButton.selected ? Palette.paperSecondary : "transparent"
                    border.color: tabButton.visualFocus ? Palette.accent : "transparent"
                    border.width: 1
                    Rectangle {
                        objectName: "underline"
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: tabButton.selected ? 2 : 0
                        color: Palette.accent
                    }
                }
                onClicked: pane.selectedTab = tabButton.modelData
            }
        }
        // qmllint enable unqualified
    }
    VelqDivider {
        id: divider
        anchors.top: tabBar.bottom
        width: pane.width
    }

    // The delegates read this screen's ids, which the lint of this Qt version takes for unqualified names.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component { id: accountTab; SettingsAccountTab { updates: pane.updates; accountPane: pane.accountPane } }
    Component { id: workspaceTab; SettingsWorkspaceTab { model: pane.model } }
    Component { id: servicesTab; SettingsServicesTab { model: pane.model } }
    Component { id: advancedTab; SettingsAdvancedTab { model: pane.model; languageServers: pane.languageServers } }
    // qmllint enable unqualified

    Loader {
        id: content
        objectName: "tabContent"
        anchors.top: divider.bottom
        anchors.left: pane.left
        anchors.right: pane.right
        anchors.bottom: status.top
        focus: true
        sourceComponent: pane.selectedTab === "Workspace" ? workspaceTab
                       : pane.selectedTab === "Services" ? servicesTab
                       : pane.selectedTab === "Advanced" ? advancedTab : accountTab
    }

    // The pane's long operations and failures (a save that failed, a removal under way).
    Column {
        id: status
        anchors.bottom: pane.bottom
        width: pane.width
        AlertBanner {
            objectName: "settingsError"
            visible: pane.model.errorText.length > 0
            x: 16
            width: pane.width - 32
            height: visible ? implicitHeight : 0
            variant: AlertVariant.Error
            title: "Error"
            message: pane.model.errorText
            AlertActionButton { text: "Dismiss"; onClicked: pane.model.dismissError() }
        }
        Text {
            objectName: "settingsBusy"
            visible: pane.model.busyText.length > 0
            x: 16
            height: visible ? implicitHeight + 12 : 0
            text: pane.model.busyText
            font: Typography.inter(11)
            color: Palette.textSecondary
        }
    }
}
