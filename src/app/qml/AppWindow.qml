import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view. The view is created with the
// properties it declares (a screen's required model among them); keys it lacks are left out.
Window {
    id: window
    property string view
    property var properties: ({})
    color: Palette.paperBackground

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        focus: true
    }
    Component.onCompleted: content.setSource(window.view, window.properties)
}
