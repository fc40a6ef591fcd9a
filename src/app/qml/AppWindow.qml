import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view. The view is created with the
// properties it declares (a screen's required model among them); keys it lacks are left out.
// Escape closes the window unless the view took the key first (a sheet cancelling, a popup
// closing): under an X server without a window manager nothing draws a close button.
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
        Keys.onEscapePressed: window.close()
    }
    Component.onCompleted: content.setSource(window.view, window.properties)
}
