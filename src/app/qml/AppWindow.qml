import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view. `initial` are the view's
// initial (required) properties, such as its model; `properties` are set on the view after it
// loaded, each only where the view has it.
Window {
    id: window
    property string view
    property var initial: ({})
    property var properties: ({})
    color: Palette.paperBackground

    Loader {
        objectName: "content"
        anchors.fill: parent
        Component.onCompleted: setSource(window.view, window.initial)
        onLoaded: {
            for (const key in window.properties)
                if (key in item) item[key] = window.properties[key]
        }
    }
}
