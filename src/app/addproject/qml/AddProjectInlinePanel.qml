import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The add-project form inside the dashboard, in the hand-drawn look: it fills the pane, with a
// column at most 560 wide in the middle. Return adds while the form is valid; only the "Cancel"
// button cancels.
FocusScope {
    id: panel
    objectName: "addProjectInlinePanel"
    required property AddProjectModel model
    readonly property AddProjectTexts texts: model.texts
    focus: true

    function add() {
        if (panel.model.valid) panel.model.confirm()
    }
    Keys.onReturnPressed: panel.add()
    Keys.onEnterPressed: panel.add()

    Rectangle {
        anchors.fill: parent
        color: Palette.paper
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: form.height + 48
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            width: Math.min(560, scroller.width) - 48
            x: (scroller.width - width) / 2
            y: 24
            spacing: 20

            Item {
                width: form.width
                height: Math.max(titleBlock.height, cancel.height)
                Column {
                    id: titleBlock
                    spacing: 2
                    Text {
                        text: "NEW PROJECT"
                        font: Typography.mono(10)
                        color: Palette.inkMuted
                    }
                    Text {
                        text: "Add"
                        font: Typography.caveat(34, Typography.Bold, 1)
                        color: Palette.ink
                    }
                }
                GhostButton {
                    id: cancel
                    objectName: "cancelButton"
                    anchors.right: parent.right
                    text: "Cancel"
                    onClicked: panel.model.cancel()
                }
            }

            Column {
                width: form.width
                spacing: 8
                Text {
                    text: "PROJECT FOLDER"
                    font: Typography.mono(9)
                    color: Palette.inkMuted
                }
                Row {
                    spacing: 8
                    SketchyTextField {
                        objectName: "pathField"
                        width: form.width - browse.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: panel.texts.pathPlaceholder
                        text: panel.model.path
                        onTextEdited: panel.model.path = text
                    }
                    GhostButton {
                        id: browse
                        objectName: "browseButton"
                        text: panel.texts.browse
                        onClicked: panel.model.browse()
                    }
                }
            }

            Column {
                width: form.width
                spacing: 8
                Text {
                    text: "DISPLAY NAME"
                    font: Typography.mono(9)
                    color: Palette.inkMuted
                }
                SketchyTextField {
                    objectName: "nameField"
                    width: form.width
                    placeholderText: panel.texts.namePlaceholder
                    text: panel.model.name
                    onTextEdited: panel.model.name = text
                }
                Text {
                    width: form.width
                    wrapMode: Text.Wrap
                    text: panel.texts.nameHint
                    font: Typography.kalam(11)
                    color: Palette.inkMuted
                }
            }

            Column {
                objectName: "portSection"
                visible: panel.model.hasPort
                width: form.width
                spacing: 8
                Text {
                    text: "MCP SERVER"
                    font: Typography.mono(9)
                    color: Palette.inkMuted
                }
                Item {
                    width: form.width
                    height: portText.implicitHeight + 16
                    SketchyRect {
                        anchors.fill: parent
                        fillColor: Palette.paperShade
                    }
                    SketchyRect {
                        anchors.fill: parent
                        strokeColor: Palette.faded(Palette.lineStrong, 0.5)
                        strokeWidth: 1
                    }
                    Text {
                        id: portText
                        objectName: "portText"
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.model.portText
                        font: Typography.mono(11)
                        color: Palette.inkSoft
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        IndicatorDot {
                            anchors.verticalCenter: parent.verticalCenter
                            color: Palette.success
                            size: 7
                        }
                        Text {
                            text: "auto-assigned"
                            font: Typography.kalam(11)
                            color: Palette.inkMuted
                        }
                    }
                }
            }

            AlertBanner {
                objectName: "validationBanner"
                visible: panel.model.bannerText.length > 0
                width: form.width
                variant: AlertVariant.Warning
                title: panel.texts.bannerTitle
                message: panel.model.bannerText
            }

            Item {
                width: form.width
                height: addButton.implicitHeight
                AccentButton {
                    id: addButton
                    objectName: "addButton"
                    anchors.right: parent.right
                    text: "Add"
                    enabled: panel.model.valid
                    onClicked: panel.add()
                }
            }
        }
    }
}
