import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The model files local indexing needs: nothing once both are in place; the request to download
// them; or the progress while one downloads. Takes the size of its banner, no frame of its own.
Item {
    id: banner
    objectName: "modelDownloadBanner"
    required property MenuBarModel model
    property real maximumWidth: 332
    readonly property bool shown: model.bannerCase !== "done"
    readonly property bool downloading: model.bannerCase === "downloading"

    visible: shown
    width: shown ? Math.min(alert.implicitWidth, maximumWidth) : 0
    height: shown ? alert.implicitHeight : 0

    AlertBanner {
        id: alert
        width: banner.width
        variant: AlertVariant.Warning
        title: banner.downloading ? "Downloading Models\u2026" : "Models Required"
        message: banner.downloading ? banner.model.bannerProgressText
                                    : "Download embedding models to enable code indexing"
        AlertActionButton {
            objectName: "downloadAll"
            visible: !banner.downloading
            text: "Download All"
            color: Palette.warning
            onClicked: banner.model.downloadAllModels()
        }
        VelqProgressBar {
            objectName: "downloadProgress"
            visible: banner.downloading
            width: 160
            value: banner.model.bannerProgress
            color: Palette.warning
        }
    }
}
