import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "Server" page of the settings window: the gRPC server (`server`) and
// the two video pipes (`pipes`), with the auto-run flags `backend` keeps.
ScrollView {
    id: root

    readonly property alias resetConfirmation: resetConfirmation

    clip: true
    contentWidth: availableWidth

    ResetConfirmation {
        id: resetConfirmation

        text: "Are you sure you want to reset server settings?"
        onConfirmed: backend.ResetServerSettings()
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 8

        Button {
            objectName: "resetButton"
            highlighted: true
            text: "Reset to Default"
            onClicked: resetConfirmation.open()
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: notice.implicitHeight + 16
            color: "transparent"
            border.color: Style.red
            radius: 4

            ColumnLayout {
                id: notice

                anchors.fill: parent
                anchors.margins: 8

                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    font.bold: true
                    color: Style.red
                    text: "SECURITY WARNING"
                }
                Label {
                    objectName: "securityNotice"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "The Programmatic Access and Image Stream features "
                          + "do not support TLS/SSL encryption and have no authentication mechanisms. "
                          + "It is strognly recommended to use these features only within internal networks."
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Programmatic Access (gRPC)"

            GridLayout {
                anchors.fill: parent
                columns: 2

                Label { text: "IP Address" }
                TextField {
                    id: serverIp

                    objectName: "serverIpField"
                    Layout.fillWidth: true
                    enabled: !server.running
                    selectByMouse: true
                    text: server.ip
                }
                Label { text: "Port" }
                IntSpinBox {
                    id: serverPort

                    objectName: "serverPortBox"
                    grouped: false
                    enabled: !server.running
                    from: 1
                    to: 65535
                    value: server.port
                }
                Button {
                    objectName: "serverButton"
                    text: server.running ? "Stop" : "Start"
                    onClicked: server.running ? server.Stop() : server.Start(serverIp.text, serverPort.value)
                }
                CheckBox {
                    objectName: "serverAutoRun"
                    text: "Auto Run"
                    checked: backend.serverAutoRun
                    onToggled: backend.serverAutoRun = checked
                }
            }
        }

        StreamPipeSection {
            objectName: "rawSection"
            Layout.fillWidth: true
            title: "Raw Image Stream (RTP)"
            pipeName: "Raw"
            sdpFileName: "raw_stream"
            autoRun: backend.externalStreamRawAutoRun
            onAutoRunToggled: backend.externalStreamRawAutoRun = checked
        }
        StreamPipeSection {
            objectName: "profiledSection"
            Layout.fillWidth: true
            title: "Profiled Image Stream (RTP)"
            pipeName: "Profiled"
            sdpFileName: "profiled_stream"
            autoRun: backend.externalStreamProfiledAutoRun
            onAutoRunToggled: backend.externalStreamProfiledAutoRun = checked
        }
    }
}
