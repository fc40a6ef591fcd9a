import Velquarion.Design
import QtQuick 2.15

// A window the window manager opens: paper background, one view.
Window {
    id: window
    property string view
    property var properties: ({})
    // Whether the view declares its properties required (see WindowSpec).
    property bool requiredProperties: false
    color: Palette.paperBackground

    Loader {
        objectName: "content"
        anchors.fill: parent
        Component.onCompleted: {
            if (window.requiredProperties) setSource(window.view, window.properties)
            else source = window.view
        }
        onLoaded: {
            if (window.requiredProperties) return
            for (const key in window.properties)
                if (key in item) item[key] = window.properties[key]
        }
    }
}
