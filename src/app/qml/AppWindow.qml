import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view.
Window {
    id: window
    property string view
    property var properties: ({})
    color: Palette.paperBackground

    // Given before the view is made, so a view can require them (its model).
    property var initialProperties: ({})

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        Component.onCompleted: content.setSource(window.view, window.initialProperties)
        onLoaded: {
            for (const key in window.properties)
                if (key in item) item[key] = window.properties[key]
        }
    }
}
