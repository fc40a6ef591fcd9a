pragma ComponentBehavior: Bound
import Velquarion.App
import QtQuick 2.15

// The account pane in a window of its own (velquarion://settings/account).
Item {
    id: root
    property AccountPaneModel model: null

    Flickable {
        anchors.fill: parent
        contentHeight: holder.implicitHeight + 40
        clip: true
        Loader {
            id: holder
            x: 20
            y: 20
            width: root.width - 40
            active: root.model !== null
            sourceComponent: AccountPane { model: root.model }
        }
    }
}
