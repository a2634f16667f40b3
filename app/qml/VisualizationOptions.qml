import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "Visualization" page: the options of the image view `imaging`.
ScrollView {
    id: root

    property var imaging
    readonly property alias resetConfirmation: resetConfirmation

    clip: true
    contentWidth: availableWidth

    ResetConfirmation {
        id: resetConfirmation

        text: "Are you sure you want to reset visualization settings?"
        onConfirmed: root.imaging.resetOptions()
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 8

        Button {
            objectName: "resetButton"
            Layout.alignment: Qt.AlignRight
            highlighted: true
            text: "Reset to Default"
            onClicked: resetConfirmation.open()
        }
        BeamImagingOptions {
            objectName: "imagingOptions"
            Layout.fillWidth: true
            target: root.imaging
        }
    }
}
