import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// While a model file is missing: its download's progress, a failed embedding download with Retry,
// or a note that a download is being prepared.
Item {
    id: root
    required property OnboardingModel model
    implicitHeight: row.implicitHeight

    Loader {
        id: row
        width: root.width
        sourceComponent: {
            switch (root.model.bannerRow) {
            case "embedding":
            case "reranker": return downloading
            case "failed": return failed
            case "preparing": return preparing
            default: return null
            }
        }
    }

    // The pieces below read the wizard's model by this file's id; the lint of this Qt version takes
    // any id outside a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component {
        id: downloading
        Column {
            spacing: 4
            Row {
                width: parent.width
                spacing: 8
                VelqProgressBar {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 34 - parent.spacing
                    value: root.model.bannerProgress
                    color: Palette.accent
                }
                Text {
                    objectName: "bannerPercent"
                    width: 34
                    horizontalAlignment: Text.AlignRight
                    text: root.model.bannerPercent
                    font: Typography.kalam(9)
                    color: Palette.inkMuted
                }
            }
            Text { objectName: "bannerTitle"; width: parent.width; text: root.model.bannerTitle; font: Typography.kalam(9); color: Palette.inkMuted }
        }
    }
    Component {
        id: failed
        Item {
            implicitHeight: retry.implicitHeight
            Text { anchors.verticalCenter: parent.verticalCenter; text: root.model.bannerTitle; font: Typography.kalam(9); color: Palette.danger }
            GhostButton { id: retry; objectName: "retryDownload"; anchors.right: parent.right; text: "Retry"; onClicked: root.model.retryDownload() }
        }
    }
    Component {
        id: preparing
        Row {
            spacing: 8
            VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
            Text { anchors.verticalCenter: parent.verticalCenter; text: root.model.bannerTitle; font: Typography.kalam(9); color: Palette.inkMuted }
        }
    }
    // qmllint enable unqualified
}
