import QtQuick 2.12
import QtQuick.Controls 2.12

// The confirmation of switching the camera's PTP mode.
TitledDialog {
    id: dialog
    title: "Change Camera PTP Mode"
    headerColor: Style.error
    headerTextColor: Style.foreError
    standardButtons: Dialog.Yes | Dialog.Cancel
    onAccepted: backend.cameraPtpEnabled = !backend.cameraPtpEnabled

    Label {
        objectName: "messageLabel"
        width: dialog.availableWidth
        wrapMode: Text.Wrap
        text: backend.cameraPtpEnabled ? "Are you sure you want to disable the PTP mode?\n"
                                       : "Are you sure you want to enable the PTP mode?\n"
    }
}
