import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import "qrc:/WindowPlacement.js" as WindowPlacement

// "qrc:/main.qml" against the fakes: title, start-up, busy state, dialogs,
// units, the linked hover and the closing sequence.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    property var window: null

    function reset() {
        backend.clearCalls()
        cam1.clearCalls()
        backend.setAnswer("LoadConfigSettings", true)
        backend.isHistoryViewMode = false
        backend.realMetric = false
        backend.ellipseMetricToDegree = false
        backend.pixelScale = 1.0
        cam1.connected = false
        cam1.isStreaming = false
        cam1.userName = ""
        cam1.serialNumber = ""
        cam1.binning = 1
    }
    function init() {
        reset()
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window)
        tryVerify(function() { return backend.callNames().indexOf("InitQml") >= 0 })
        backend.clearCalls()
    }
    function cleanup() {
        window.visible = false
        window.destroy()
        window = null
        wait(0)
    }
    function find(name) { return findChild(window, name) }
    // The main window's own chrome button, not one of a secondary window's.
    function chrome(name) {
        var area = findChild(window.contentItem, "titleBar")
        return findChild(area, name)
    }

    function test_title_data() {
        return [
            { tag: "disconnected", connected: false, user: "bench", serial: "S1", title: "Halo Meter" },
            { tag: "user name", connected: true, user: "bench", serial: "S1", title: "[bench] Halo Meter" },
            { tag: "no user name", connected: true, user: "", serial: "S1", title: "[S1] Halo Meter" }
        ]
    }
    function test_title(data) {
        cam1.userName = data.user
        cam1.serialNumber = data.serial
        cam1.connected = data.connected
        compare(window.title, data.title)
    }

    function test_init_qml_once_on_the_turn_after_completion() {
        reset()
        var w = Qt.createComponent("qrc:/main.qml").createObject(null)
        compare(backend.callNames(), [])
        wait(0)
        compare(backend.callNames(), ["InitQml"])
        wait(20)
        compare(backend.callsOf("InitQml").length, 1)
        w.visible = false
        w.destroy()
    }

    // 1440 x 900 at least 1280 x 720, within a smaller screen (the offscreen
    // screen's 800 x 600; halometer_small_screen shows 1280 x 800).
    function test_first_start_size() {
        compare(window.width, Math.min(1440, Screen.desktopAvailableWidth))
        compare(window.height, Math.min(900, Screen.desktopAvailableHeight))
        compare(window.minimumWidth, Math.min(1280, Screen.desktopAvailableWidth))
        compare(window.minimumHeight, Math.min(720, Screen.desktopAvailableHeight))
        verify(window.x >= 0 && window.x + window.width <= Screen.desktopAvailableWidth)
        verify(window.y >= 0 && window.y + window.height <= Screen.desktopAvailableHeight)
    }

    function test_fitted_data() {
        return [
            { tag: "large screen", w: 1920, h: 1080, size: Qt.size(1440, 900), at: Qt.point(100, 50) },
            { tag: "1280 x 800", w: 1280, h: 800, size: Qt.size(1280, 800), at: Qt.point(0, 0) },
            { tag: "narrow", w: 1366, h: 1024, size: Qt.size(1366, 900), at: Qt.point(0, 50) }
        ]
    }
    function test_fitted(data) {
        var size = WindowPlacement.fitted(1440, 900, data.w, data.h)
        compare(size, data.size)
        compare(WindowPlacement.keptOn(100, 50, size.width, size.height, data.w, data.h), data.at)
    }

    function test_off_screen_recovery_data() {
        return [
            { tag: "right of desktop", x: 5000, y: 10, rect: Qt.rect(0, 0, 960, 540) },
            { tag: "below desktop", x: 10, y: 1200, rect: Qt.rect(0, 0, 960, 540) },
            { tag: "left of desktop", x: -2000, y: 10, rect: Qt.rect(0, 0, 960, 540) },
            { tag: "above desktop", x: 10, y: -1100, rect: Qt.rect(0, 0, 960, 540) },
            { tag: "on desktop", x: 1900, y: 1000, rect: null }
        ]
    }
    function test_off_screen_recovery(data) {
        compare(WindowPlacement.recovery(data.x, data.y, 1920, 1080), data.rect)
    }

    function test_window_placed_off_screen_comes_back() {
        var w = Qt.createComponent("qrc:/main.qml").createObject(null, { x: 5000, y: 20 })
        compare(w.x, 0)
        compare(w.y, 0)
        w.visible = false
        w.destroy()
    }

    function test_busy_work_disables_and_shows_message() {
        backend.startBusyWork("Construct model...")
        verify(!window.enabled)
        verify(!window.menuBar_.enabled)
        verify(!window.header_.enabled)
        verify(!window.content_.enabled)
        verify(!find("settingsWindow").enabled)
        verify(!find("databaseManagementWindow").enabled)
        verify(find("busyDisc").visible)
        compare(find("statusLabel").text, "Construct model...")
        verify(find("statusLabel").visible)
        backend.endBusyWork(false, "ignored")
        verify(window.enabled)
        verify(window.header_.enabled)
        verify(!find("busyDisc").visible)
        verify(!find("statusLabel").visible)
    }

    function test_second_error_message_is_shown() {
        backend.errorMessageInvoked("first")
        backend.errorMessageInvoked("second")
        var popup = find("generalErrorPopUp")
        verify(popup.opened || popup.visible)
        compare(popup.title, "Error")
        compare(popup.message, "second")
        popup.close()
        backend.infoMessageInvoked("note")
        compare(find("generalInfoPopUp").title, "Notice")
        compare(find("generalInfoPopUp").message, "note")
        find("generalInfoPopUp").close()
    }

    // A lost camera's message closes when a camera is connected again; any
    // other message stays, and a camera that goes away closes nothing.
    function test_a_lost_cameras_message_closes_once_a_camera_is_connected() {
        var lost = "Communication with the camera has failed. Check the connections."
        var popup = find("generalErrorPopUp")
        cam1.connected = true
        backend.errorMessageInvoked(lost)
        cam1.connected = false
        tryVerify(function() { return popup.opened })
        cam1.connected = true
        tryVerify(function() { return !popup.visible })
        cam1.connected = false
        backend.errorMessageInvoked(lost)
        backend.errorMessageInvoked("Storage space is full. Remove old records from the database.")
        tryVerify(function() { return popup.opened })
        cam1.connected = true
        verify(popup.opened)
        popup.close()
        tryVerify(function() { return !popup.visible })
    }

    function test_streaming_delegates() {
        backend.delegateQmlStartCameraStreaming()
        backend.delegateQmlStopCameraStreaming()
        compare(backend.callNames(), ["StartCameraStreaming", "StopCameraStreaming"])
    }

    function test_units_data() {
        return [
            { tag: "pixels", real: false, degree: false, scale: 1.0, metric: " 𝑝𝑥𝑙", unit: "𝑝𝑥𝑙",
              ellipse: 1.0, ellipseText: "𝑟𝑎𝑑" },
            { tag: "micrometres, degrees", real: true, degree: true, scale: 10.35, metric: " 𝜇𝑚", unit: "𝜇𝑚",
              ellipse: 57.295779513082321, ellipseText: "°" }
        ]
    }
    function test_units(data) {
        cam1.physicalPixelSize = 3.45
        cam1.binning = 2
        backend.pixelScale = 1.5
        backend.realMetric = data.real
        backend.ellipseMetricToDegree = data.degree
        var sheet = find("cumulativeData")
        fuzzyCompare(find("imaging").beamUnitScale, data.scale, 1e-9)
        fuzzyCompare(find("positionPlot").beamUnitScale, data.scale, 1e-9)
        fuzzyCompare(find("errorGraph").beamUnitScale, data.scale, 1e-9)
        fuzzyCompare(sheet.beamUnitScale, data.scale, 1e-9)
        fuzzyCompare(sheet.beamErrorScale, data.scale, 1e-9)
        compare(find("positionPlot").beamMetricString, data.metric)
        compare(find("errorGraph").beamMetricString, data.metric)
        compare(sheet.beamUnitString, data.unit)
        compare(sheet.beamErrorString, data.unit)
        compare(sheet.beamEllipseScale, data.ellipse)
        compare(sheet.beamEllipseString, data.ellipseText)
    }

    function test_views_on_channel_one_at_their_sizes() {
        var sizes = { imaging: [510, 455], positionPlot: [510, 455], errorGraph: [611, 390],
                      dataGraph: [611, 390], cumulativeData: [500, 800] }
        for (var name in sizes) {
            var view = find(name)
            verify(view, name)
            compare(view.index, 1, name)
            compare([view.width, view.height], sizes[name], name)
        }
        verify(!find("componentsRoot").visible)
    }

    function test_linked_hover() {
        // The viewers take only the index of a point they hold. The position
        // plot and the error graph read the model's lists; the data graph
        // holds points once it has drawn its series, which a hidden view
        // never does, so here it can only follow the hover's end.
        var plots = [find("positionPlot"), find("errorGraph"), find("dataGraph")]
        probe.fillModel(8)
        plots[1].hoveredIndex = 7
        plots[1].graphMousePosChanged()
        compare([plots[0].hoveredIndex, plots[1].hoveredIndex], [7, 7])
        plots[0].graphHoverLeaved()
        compare(plots.map(function(p) { return p.hoveredIndex }), [-1, -1, -1])
    }

    function closingCalls() {
        return backend.callNames().filter(function(n) { return n !== "InitQml" })
    }

    function test_closing_while_streaming() {
        cam1.connected = true
        cam1.isStreaming = true
        window.close()
        compare(closingCalls(), ["StopCameraStreaming", "SaveLayoutPreset", "SaveConfigSettings"])
        compare(backend.callsOf("SaveLayoutPreset")[0], ["default", [], [], []])
        compare(backend.callsOf("SaveConfigSettings")[0], [])
    }

    function test_closing_in_history_view_leaves_it_before_saving() {
        backend.isHistoryViewMode = true
        backend.clearCalls()
        window.close()
        compare(closingCalls(), ["SaveLayoutPreset", "SwitchAppToHalometer", "SaveConfigSettings"])
        compare(backend.callsOf("SwitchAppToHalometer")[0], [false, false])
    }

    function test_closing_with_settings_window_open_saves_once() {
        find("settingsWindow").show()
        window.close()
        compare(backend.callsOf("SaveConfigSettings").length, 1)
        verify(!find("settingsWindow").visible)
    }

    function test_close_button_runs_the_closing_sequence() {
        mouseClick(chrome("closeButton"))
        compare(closingCalls(), ["SaveLayoutPreset", "SaveConfigSettings"])
        verify(!window.visible)
    }

    function test_double_click_on_title_bar_maximises() {
        verify(!window.enableDefaultMaximizeButton)
        mouseDoubleClickSequence(chrome("moveArea"), chrome("moveArea").width / 2, 10)
        tryCompare(window, "visibility", Window.Maximized)
        mouseClick(chrome("maximizeButton"))
        tryCompare(window, "visibility", Window.Windowed)
    }
}
