import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

Item {
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10
        Text { text: "Service Setup"; font: Typography.caveat(26, Typography.Bold); color: Palette.ink }
        ServiceIndicator { name: "Embedding server"; isRunning: AppModel.embeddingRunning }
        ServiceIndicator { name: "Vector database"; isRunning: AppModel.vectorStoreRunning }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: "Start the vector database with velquarion-vectordb --port 6333; the application starts its embedding server itself."
            font: Typography.inter(12)
            color: Palette.textSecondary
        }
    }
}
