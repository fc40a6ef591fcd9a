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
            // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
            // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
            // qmllint disable unqualified
            sourceComponent: AccountPane { model: root.model }
            // qmllint enable unqualified
        }
    }
}
