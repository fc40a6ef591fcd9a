import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view.
Window {
    id: window
    property string view
    property var properties: ({})
    color: Palette.paperBackground

    Loader {
        objectName: "content"
        anchors.fill: parent
        source: window.view
        onLoaded: {
            for (const key in window.properties)
                if (key in item) item[key] = window.properties[key]
        }
    }
}
