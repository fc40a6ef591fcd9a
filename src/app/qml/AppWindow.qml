import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view.
Window {
    id: window
    property string view
    property var properties: ({})
    color: Palette.paperBackground

    // The properties are the view's initial ones, so a view may declare them required.
    Loader {
        objectName: "content"
        anchors.fill: parent
        Component.onCompleted: setSource(window.view, window.properties)
    }
}
