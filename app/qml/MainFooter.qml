import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The main window's footer: the camera's connection at the left, the busy
// work's message or the history view at the right.
Rectangle {
    id: footer
    property string statusMessage: ""
    color: Style.surfaceVariant
    implicitHeight: 30

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        Label {
            objectName: "disconnectedLabel"
            visible: !backend.isHistoryViewMode && !cam1.connected
            text: "DEVICE DISCONNECTED"
            font.bold: true
            color: Style.red
        }
        Label {
            objectName: "connectedLabel"
            visible: !backend.isHistoryViewMode && cam1.connected
            text: "CONNECTED:"
            font.bold: true
            color: Style.green
        }
        Label {
            objectName: "cameraNameLabel"
            visible: !backend.isHistoryViewMode && cam1.connected
            text: cam1.userName !== "" ? cam1.userName : cam1.serialNumber
            font.bold: true
        }
        Item { Layout.fillWidth: true }
        PulsingLabel {
            objectName: "statusLabel"
            visible: footer.statusMessage !== ""
            text: footer.statusMessage
        }
        PulsingLabel {
            objectName: "historyLabel"
            visible: footer.statusMessage === "" && backend.isHistoryViewMode
            text: "VIEWING PROFILES LOG"
            color: Style.green
        }
    }
}
