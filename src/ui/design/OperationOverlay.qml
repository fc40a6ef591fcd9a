import Velquarion.Design
import QtQuick 2.15

// The application's current operation as a toast: a spinner while loading, a check on success, the
// error with a dismiss button, nothing while idle. `toast` is the map Format.operationToast gives
// (or the application state's wrapper, which builds it with the same rule); `dismiss` is emitted
// from the error toast.
Item {
    id: root
    property var toast: ({ visible: false })
    signal dismiss()

    readonly property bool showing: !!(toast && toast.visible)
    // The last shown content stays while the toast fades out.
    property var shown: ({ text: "", subtitle: "", style: ToastStyle.Info, dismissable: false })
    onToastChanged: if (toast && toast.visible) shown = toast
    Component.onCompleted: if (toast && toast.visible) shown = toast

    implicitWidth: view.implicitWidth
    implicitHeight: view.implicitHeight

    ToastView {
        id: view
        objectName: "toast"
        width: root.width > 0 ? Math.min(root.width, implicitWidth) : implicitWidth
        text: root.shown.text
        subtitle: root.shown.subtitle
        style: root.shown.style
        dismissable: root.shown.dismissable
        opacity: root.showing ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        onDismiss: root.dismiss()
    }
}
