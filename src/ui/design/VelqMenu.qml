import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A pop-up menu on the paper: a sketched card holding its items top to bottom.
T.Menu {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 4
    margins: 0
    delegate: VelqMenuItem {}

    contentItem: ListView {
        implicitWidth: Math.max(140, contentItem.childrenRect.width)
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: false
        clip: true
        currentIndex: control.currentIndex
    }
    background: SketchyRect {
        implicitWidth: 140
        fillColor: Palette.paperBackground
        strokeColor: Palette.lineStrong
        strokeWidth: 1.5
    }
}
