import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The Account tab: the account pane (when the application gives one) above the update section.
Item {
    id: tab
    required property UpdateModel updates
    // The account pane's component; none shows the update section alone.
    property Component accountPane: null

    VelqScrollPage {
        id: page
        anchors.fill: parent

        Loader {
            objectName: "accountPane"
            active: tab.accountPane !== null
            visible: active
            width: page.innerWidth
            sourceComponent: tab.accountPane
        }
        VelqDivider { visible: tab.accountPane !== null; width: page.innerWidth }
        UpdateSettingsSection { width: page.innerWidth; model: tab.updates }
    }
}
