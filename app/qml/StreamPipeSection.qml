import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.platform 1.1 as Platform

// One video pipe of `pipes` ("Raw" or "Profiled") on the server page. Its
// fields pass every edit to the pipe at once and follow the pipe's change
// signals; they are disabled while the pipe runs.
GroupBox {
    id: root

    property string pipeName
    property string sdpFileName
    property bool autoRun
    property bool running: false

    signal autoRunToggled(bool checked)

    GridLayout {
        anchors.fill: parent
        columns: 2

        Label { text: "IP Address" }
        TextField {
            id: ipField

            objectName: root.pipeName + "IpField"
            Layout.fillWidth: true
            enabled: !root.running
            selectByMouse: true
            text: pipes.GetNetworkIpAddress(root.pipeName)
            onTextEdited: pipes.SetNetworkIpAddress(root.pipeName, text)
        }
        Label { text: "Port" }
        IntSpinBox {
            id: portBox

            objectName: root.pipeName + "PortBox"
            grouped: false
            enabled: !root.running
            from: 1
            to: 65535
            value: pipes.GetNetworkPort(root.pipeName)
            onValueModified: pipes.SetNetworkPort(root.pipeName, value)
        }
        Label { text: "MTU" }
        IntSpinBox {
            id: mtuBox

            objectName: root.pipeName + "MtuBox"
            grouped: false
            enabled: !root.running
            from: 512
            to: 1500
            value: pipes.GetNetworkMtu(root.pipeName)
            onValueModified: pipes.SetNetworkMtu(root.pipeName, value)
        }
        Label { text: "Image Scale" }
        ComboBox {
            id: scaleBox

            objectName: root.pipeName + "ScaleBox"
            enabled: !root.running
            model: ["No scale", "1/2", "1/4", "1/8", "1/16"]
            currentIndex: pipes.GetSourceDownscaleLevel(root.pipeName)
            onActivated: pipes.SetSourceDownscaleLevel(root.pipeName, index)
        }
        Button {
            objectName: root.pipeName + "SdpButton"
            text: "Save SDP File"
            onClicked: sdpDialog.open()
        }
        RowLayout {
            Button {
                objectName: root.pipeName + "StartButton"
                enabled: cam1.isStreaming
                text: root.running ? "Stop" : "Start"
                onClicked: pipes.IsRunning(root.pipeName) ? pipes.Stop(root.pipeName)
                                                          : pipes.Start(root.pipeName, ipField.text, portBox.value)
            }
            CheckBox {
                objectName: root.pipeName + "AutoRun"
                text: "Auto Run"
                checked: root.autoRun
                onToggled: root.autoRunToggled(checked)
            }
        }
    }

    Platform.FileDialog {
        id: sdpDialog

        title: "Save sdp file as..."
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "sdp"
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        currentFile: folder + "/" + root.sdpFileName
        onAccepted: backend.SaveExternalStreamSdpFile(root.pipeName, file)
    }

    Connections {
        target: pipes
        function onStarted(name) { if (name === root.pipeName) root.running = true }
        function onStopped(name) { if (name === root.pipeName) root.running = false }
        function onIpChanged(name, ip) { if (name === root.pipeName) ipField.text = ip }
        function onPortChanged(name, port) { if (name === root.pipeName) portBox.value = port }
        function onMtuChanged(name, mtu) { if (name === root.pipeName) mtuBox.value = mtu }
        function onSourceDownscaleLevelChanged(name, level) {
            if (name === root.pipeName)
                scaleBox.currentIndex = level
        }
    }
}
