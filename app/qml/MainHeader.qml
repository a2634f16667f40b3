import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Universal 2.12
import QtQuick.Layouts 1.12

// The main window's header: history unload or streaming, settings and their
// choice, the plots' time range, reset and the unit switch.
Rectangle {
    id: header
    color: Style.surfaceVariant
    implicitHeight: row.implicitHeight + 8

    // The index of the last settings picked successfully; -1 before any pick.
    property int knownSettingsIndex: -1

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 4
        spacing: 8

        Button {
            objectName: "unloadHistoryButton"
            text: "Unload Profiles Log"
            visible: backend.isHistoryViewMode
            highlighted: true
            onClicked: backend.SwitchAppToHalometer(true, false)
        }
        Button {
            objectName: "streamButton"
            visible: !backend.isHistoryViewMode
            enabled: cam1.connected
            text: cam1.isStreaming ? "Off Stream" : "On Stream"
            highlighted: !cam1.isStreaming
            Universal.accent: Style.red
            palette.brightText: "#ffffff"
            onClicked: {
                if (cam1.isStreaming)
                    backend.StopCameraStreaming()
                else
                    backend.StartCameraStreaming()
            }
        }
        Button {
            objectName: "settingsButton"
            text: "Settings..."
            highlighted: true
            onClicked: {
                if (settingsWindow.visible)
                    settingsWindow.close()
                else
                    settingsWindow.show()
            }
        }
        Label { text: "Current Setting:" }
        ComboBox {
            id: settingsCombo
            objectName: "settingsCombo"
            Layout.minimumWidth: 220
            model: backend.availableSettingsNameList
            currentIndex: model.indexOf(backend.loadedSettingsName)
            ToolTip.visible: hovered
            ToolTip.text: "Changes program settings.\nAdd or remove settings: File - Manage Settings..."
            onActivated: {
                var name = model[index]
                if (header.knownSettingsIndex >= 0)
                    backend.SaveConfigSettings(model[header.knownSettingsIndex])
                if (backend.LoadConfigSettings(name))
                    header.knownSettingsIndex = index
                currentIndex = header.knownSettingsIndex
            }
            Connections {
                target: backend
                function onSettingsLoaded(name) { settingsCombo.currentIndex = settingsCombo.model.indexOf(name) }
            }
        }
        Label { text: "Plot & Stats" }
        ComboBox {
            objectName: "timeRangeCombo"
            Layout.minimumWidth: 150
            Layout.preferredWidth: 170
            enabled: !backend.isHistoryViewMode
            model: ["Last 30 seconds", "Last 5 minutes", "Last 15 minutes", "Last 30 minutes", "Last 1 hour",
                    "Last 3 hours", "Last 6 hours", "Last 12 hours", "Last 24 hours", "ALL"]
            currentIndex: backend.modelTimeRangeIndex
            onCurrentIndexChanged: {
                if (currentIndex !== backend.modelTimeRangeIndex)
                    backend.modelTimeRangeIndex = currentIndex
            }
        }
        Button {
            objectName: "resetButton"
            text: "Reset"
            visible: !backend.isHistoryViewMode
            ToolTip.visible: hovered
            ToolTip.text: "Initializes the data."
            onClicked: backend.ResetAllModelData()
        }
        Switch {
            objectName: "unitSwitch"
            text: "𝜇𝑚/𝑝𝑥𝑙"
            checked: backend.realMetric
            onToggled: backend.realMetric = checked
            ToolTip.visible: hovered
            ToolTip.text: "Converts pixels to micrometers.\nChange unit: Settings - Profiling - Pixel to Metric Conversion"
        }
        Item { Layout.fillWidth: true }
    }
}
