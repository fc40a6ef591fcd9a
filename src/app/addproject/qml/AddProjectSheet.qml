import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The add-project window's form: folder, name, the port the project will get and what stops it
// from being added. Return adds (while the form is valid), Escape cancels.
FocusScope {
    id: sheet
    objectName: "addProjectSheet"
    required property AddProjectModel model
    readonly property AddProjectTexts texts: model.texts
    implicitWidth: 450
    implicitHeight: 400
    focus: true

    function add() {
        if (sheet.model.valid) sheet.model.confirm()
    }
    Keys.onReturnPressed: sheet.add()
    Keys.onEnterPressed: sheet.add()
    Keys.onEscapePressed: sheet.model.cancel()

    Rectangle {
        anchors.fill: parent
        color: Palette.paperBackground
    }

    Item {
        id: header
        width: parent.width
        height: 28 + 32
        Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Add Project"
            font: Typography.inter(13, Typography.Bold)
            color: Palette.textPrimary
        }
        IconButton {
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            size: 28
            activeColor: Palette.accent
            text: "✕"
            font: Typography.inter(13)
            onClicked: sheet.model.cancel()
        }
    }
    VelqDivider {
        id: topDivider
        anchors.top: header.bottom
        width: parent.width
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.top: topDivider.bottom
        anchors.bottom: bottomDivider.top
        width: parent.width
        clip: true
        contentWidth: width
        contentHeight: form.height + 32
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 20

            Column {
                width: parent.width
                spacing: 8
                VelqSectionLabel { text: "project folder" }
                Row {
                    spacing: 8
                    VelqTextField {
                        id: pathField
                        objectName: "pathField"
                        width: form.width - browse.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: sheet.texts.pathPlaceholder
                        text: sheet.model.path
                        onTextEdited: sheet.model.path = text
                    }
                    GhostButton {
                        id: browse
                        objectName: "browseButton"
                        text: sheet.texts.browse
                        onClicked: sheet.model.browse()
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 8
                VelqSectionLabel { text: "display name" }
                VelqTextField {
                    objectName: "nameField"
                    width: form.width
                    placeholderText: sheet.texts.namePlaceholder
                    text: sheet.model.name
                    onTextEdited: sheet.model.name = text
                }
                Text {
                    text: sheet.texts.nameHint
                    font: Typography.inter(9)
                    color: Palette.textMuted
                }
            }

            Column {
                objectName: "portSection"
                visible: sheet.model.hasPort
                width: parent.width
                spacing: 8
                VelqSectionLabel { text: "mcp server" }
                SketchyCard {
                    width: form.width
                    height: portText.implicitHeight + 16 + 2
                    Text {
                        id: portText
                        objectName: "portText"
                        x: 8
                        y: 8
                        text: sheet.model.portText
                        font: Typography.inter(11)
                        color: Palette.textSecondary
                    }
                    IndicatorDot {
                        x: form.width - 2 - 8 - width
                        anchors.verticalCenter: portText.verticalCenter
                        color: Palette.success
                        size: 6
                    }
                }
                Text {
                    text: "Port is assigned automatically based on project path."
                    font: Typography.inter(9)
                    color: Palette.textMuted
                }
            }

            AlertBanner {
                objectName: "validationBanner"
                visible: sheet.model.bannerText.length > 0
                width: form.width
                variant: AlertVariant.Warning
                title: sheet.texts.bannerTitle
                message: sheet.model.bannerText
            }
        }
    }

    VelqDivider {
        id: bottomDivider
        anchors.bottom: footer.top
        width: parent.width
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: addButton.implicitHeight + 32
        GhostButton {
            objectName: "cancelButton"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Cancel"
            onClicked: sheet.model.cancel()
        }
        PrimaryButton {
            id: addButton
            objectName: "addButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Add Project"
            enabled: sheet.model.valid
            onClicked: sheet.add()
        }
    }
}
