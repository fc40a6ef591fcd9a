import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A plain text button (the forms' links): only its text, in the colour and font it is given.
T.AbstractButton {
    id: link
    property color color: Palette.accent
    hoverEnabled: true
    padding: 0
    focusPolicy: Qt.StrongFocus
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    contentItem: Text {
        text: link.text
        font: link.font
        color: link.color
    }
}
