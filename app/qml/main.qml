import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Window 2.12
import Qt.labs.settings 1.1
import "Units.js" as Units
import "WindowPlacement.js" as WindowPlacement

// The main window: menus, header, workspace and footer; the six views, the
// secondary windows and the global dialogs; busy state, start-up and closing.
CustomWindow {
    id: mainWindow
    property string statusMessage: ""
    signal saveLayoutPresetTriggered(string presetName)

    title: cam1.connected ? "[" + (cam1.userName !== "" ? cam1.userName : cam1.serialNumber) + "] Halo Meter"
                          : "Halo Meter"
    visible: true
    width: 1440
    height: 900
    minimumWidth: 1280
    minimumHeight: 720
    enableDefaultMaximizeButton: false
    enableDefaultCloseButton: false
    onMaximizeButtonClicked: toggleMaximized()
    onCloseButtonClicked: close()

    menuBar_: MainMenuBar { id: mainMenuBar; enabled: mainWindow.enabled }
    header_: MainHeader { id: mainHeader; enabled: mainWindow.enabled }
    content_: MainSpace { id: mainSpace; objectName: "mainSpace"; enabled: mainWindow.enabled }
    footer_: MainFooter { id: mainFooter; statusMessage: mainWindow.statusMessage }

    readonly property real beamUnitScale: Units.beamUnitScale(backend.realMetric, cam1.physicalPixelSize,
                                                               cam1.binning, backend.pixelScale)
    readonly property string beamUnitString: Units.unitString(backend.realMetric)

    Item {
        id: componentsRoot
        objectName: "componentsRoot"
        visible: false

        function setNearHoveredIndex(index) {
            positionPlot.hoveredIndex = index
            errorGraph.hoveredIndex = index
            dataGraph.hoveredIndex = index
        }

        BeamImaging {
            id: imaging
            objectName: "imaging"
            width: 510; height: 455
            index: 1
            beamUnitScale: mainWindow.beamUnitScale
        }
        BeamPositionHistoryPlot {
            id: positionPlot
            objectName: "positionPlot"
            width: 510; height: 455
            index: 1
            beamUnitScale: mainWindow.beamUnitScale
            beamMetricString: " " + mainWindow.beamUnitString
            onGraphMousePosChanged: componentsRoot.setNearHoveredIndex(hoveredIndex)
            onGraphHoverLeaved: componentsRoot.setNearHoveredIndex(-1)
        }
        BeamErrorGraph {
            id: errorGraph
            objectName: "errorGraph"
            width: 611; height: 390
            index: 1
            beamUnitScale: mainWindow.beamUnitScale
            beamMetricString: " " + mainWindow.beamUnitString
            onGraphMousePosChanged: componentsRoot.setNearHoveredIndex(hoveredIndex)
            onGraphHoverLeaved: componentsRoot.setNearHoveredIndex(-1)
        }
        BeamDataGraph {
            id: dataGraph
            objectName: "dataGraph"
            width: 611; height: 390
            index: 1
            onGraphMousePosChanged: componentsRoot.setNearHoveredIndex(hoveredIndex)
            onGraphHoverLeaved: componentsRoot.setNearHoveredIndex(-1)
        }
        BeamCumulativeProfiledData {
            id: cumulativeData
            objectName: "cumulativeData"
            width: 500; height: 800
            index: 1
            beamUnitScale: mainWindow.beamUnitScale
            beamErrorScale: mainWindow.beamUnitScale
            beamUnitString: mainWindow.beamUnitString
            beamErrorString: mainWindow.beamUnitString
            beamEllipseScale: Units.ellipseScale(backend.ellipseMetricToDegree)
            beamEllipseString: Units.ellipseString(backend.ellipseMetricToDegree)
        }
        EventListViewer {
            id: eventList
            objectName: "eventList"
            width: 200; height: 455
            onHoveredTimeChanged: {
                if (profiler1.model !== null)
                    componentsRoot.setNearHoveredIndex(profiler1.model.GetIndexOfNearestTime(new Date(epoch)))
            }
        }
    }

    LogViewer { id: logWindow; objectName: "logWindow" }
    SettingsWindow { id: settingsWindow; objectName: "settingsWindow"; enabled: mainWindow.enabled }
    AboutPopup { id: aboutPopup; objectName: "aboutPopup" }
    BeamProfiledDataDescription { id: beamProfiledDataDescription }
    DatabaseManagementWindow { id: databaseManagementWindow; objectName: "databaseManagementWindow"; enabled: mainWindow.enabled }
    LayoutManagerDialog {
        id: layoutManager
        onAboutToShow: mainWindow.saveLayoutPresetTriggered(backend.loadedLayoutPreset)
    }

    MessagePopup {
        id: generalErrorPopUp
        objectName: "generalErrorPopUp"
        title: "Error"
        headerColor: Style.error
        headerTextColor: Style.foreError
    }
    MessagePopup {
        id: generalInfoPopUp
        objectName: "generalInfoPopUp"
        title: "Notice"
    }
    PtpWarningPopup { id: ptpWarningPopUp; objectName: "ptpWarningPopUp" }

    BusyDisc {
        objectName: "busyDisc"
        visible: !mainWindow.enabled
        anchors.centerIn: parent
        diameter: 0.1 * Math.min(mainWindow.width, mainWindow.height)
        z: 10
    }

    onSaveLayoutPresetTriggered: mainSpace.handleSavingLayoutPreset(presetName)

    // A lost camera's message (the backend's text) closes once a camera is
    // connected again, however it was connected; any other message stays.
    Connections {
        target: cam1
        function onConnectedChanged() {
            if (cam1.connected && generalErrorPopUp.message
                    === "Communication with the camera has failed. Check the connections.")
                generalErrorPopUp.close()
        }
    }

    Connections {
        target: backend
        function onErrorMessageInvoked(message) { generalErrorPopUp.openWithString(message) }
        function onInfoMessageInvoked(message) { generalInfoPopUp.openWithString(message) }
        function onStartBusyWork(message) {
            mainWindow.enabled = false
            mainWindow.statusMessage = message
        }
        function onEndBusyWork(succeed, message) {
            mainWindow.enabled = true
            mainWindow.statusMessage = ""
        }
        function onOpenExternalUrl(url) { Qt.openUrlExternally(url) }
        function onDelegateQmlStartCameraStreaming() { backend.StartCameraStreaming() }
        function onDelegateQmlStopCameraStreaming() { backend.StopCameraStreaming() }
    }

    Settings {
        category: "GUI/MainWindow"
        property alias visibility: mainWindow.visibility
    }

    Component.onCompleted: {
        Qt.callLater(function() { backend.InitQml() })
        var r = WindowPlacement.recovery(x, y, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
        if (r !== null) {
            x = r.x
            y = r.y
            width = r.width
            height = r.height
        }
        // A screen smaller than the first size (1280 x 800, say): the window
        // opens within it, its minimum lowered to fit.
        var fit = WindowPlacement.fitted(width, height, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
        if (fit.width > 0 && fit.height > 0 && (fit.width < width || fit.height < height)) {
            minimumWidth = Math.min(minimumWidth, fit.width)
            minimumHeight = Math.min(minimumHeight, fit.height)
            width = fit.width
            height = fit.height
            var at = WindowPlacement.keptOn(x, y, width, height, Screen.desktopAvailableWidth,
                                            Screen.desktopAvailableHeight)
            x = at.x
            y = at.y
        }
    }

    onClosing: {
        if (cam1.isStreaming)
            backend.StopCameraStreaming()
        saveLayoutPresetTriggered(backend.loadedLayoutPreset)
        if (backend.isHistoryViewMode)
            backend.SwitchAppToHalometer(false, false)
        if (settingsWindow.visible)
            settingsWindow.close()
        else
            backend.SaveConfigSettings()
        databaseManagementWindow.close()
        Qt.callLater(Qt.quit)
    }
}
