import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import "qrc:/Versions.js" as Versions

// The main window's menus, header, footer and about box against the fakes.
TestCase {
    id: testCase
    name: "MenusHeaderFooter"
    when: windowShown

    property var window: null

    function init() {
        backend.clearCalls()
        cam1.clearCalls()
        backend.setAnswer("LoadConfigSettings", true)
        backend.isHistoryViewMode = false
        backend.cameraPtpEnabled = false
        backend.fakeSetProductType("")
        backend.modelTimeRangeIndex = 0
        cam1.connected = false
        cam1.isStreaming = false
        cam1.userName = ""
        cam1.serialNumber = ""
        window = Qt.createComponent("qrc:/main.qml").createObject(null)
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
    function find(name) {
        var found = findChild(window.contentItem, name)
        return found ? found : findChild(window, name)
    }
    function menuItem(name) {
        var item = findChild(window.menuBar_, name)
        verify(item, name)
        return item
    }

    function test_menu_enable_rules_data() {
        return [
            { tag: "disconnected", connected: false, streaming: false, ptp: false,
              capture: false, disconnect: false, ptpItem: true, ptpText: "Enable PTP", restart: false },
            { tag: "connected", connected: true, streaming: false, ptp: true,
              capture: false, disconnect: true, ptpItem: true, ptpText: "Disable PTP", restart: true },
            { tag: "streaming", connected: true, streaming: true, ptp: false,
              capture: true, disconnect: true, ptpItem: false, ptpText: "Enable PTP", restart: false }
        ]
    }
    function test_menu_enable_rules(data) {
        cam1.connected = data.connected
        cam1.isStreaming = data.streaming
        backend.cameraPtpEnabled = data.ptp
        compare(menuItem("captureRawItem").enabled, data.capture)
        compare(menuItem("captureProfiledItem").enabled, data.capture)
        compare(menuItem("disconnectItem").enabled, data.disconnect)
        compare(menuItem("ptpItem").enabled, data.ptpItem)
        compare(menuItem("ptpItem").text, data.ptpText)
        compare(menuItem("restartItem").enabled, data.restart)
    }

    function test_menu_actions() {
        cam1.connected = true
        menuItem("disconnectItem").triggered()
        compare(backend.callsOf("DisconnectCamera"), [[1]])
        menuItem("restartItem").triggered()
        compare(cam1.callNames(), ["DeviceReset"])
    }

    function test_ptp_confirmation_negates() {
        menuItem("ptpItem").triggered()
        var popup = find("ptpWarningPopUp")
        tryVerify(function() { return popup.opened })
        compare(popup.title, "Change Camera PTP Mode")
        compare(findChild(popup.contentItem, "messageLabel").text,
                "Are you sure you want to enable the PTP mode?\n")
        popup.accept()
        verify(backend.cameraPtpEnabled)
        menuItem("ptpItem").triggered()
        compare(findChild(popup.contentItem, "messageLabel").text,
                "Are you sure you want to disable the PTP mode?\n")
        popup.reject()
        verify(backend.cameraPtpEnabled)
    }

    function test_settings_pick_saves_the_one_left() {
        var combo = find("settingsCombo")
        compare(combo.currentText, "default")
        combo.activated(1)
        compare(backend.callNames(), ["LoadConfigSettings"])
        compare(backend.callsOf("LoadConfigSettings"), [["bench"]])
        compare(combo.currentIndex, 1)
        backend.clearCalls()
        combo.activated(2)
        compare(backend.callNames(), ["SaveConfigSettings", "LoadConfigSettings"])
        compare(backend.callsOf("SaveConfigSettings"), [["bench"]])
        compare(backend.callsOf("LoadConfigSettings"), [["line"]])
        compare(combo.currentIndex, 2)
    }

    function test_failed_load_returns_to_known_entry() {
        var combo = find("settingsCombo")
        backend.setAnswer("LoadConfigSettings", false)
        combo.currentIndex = 1
        combo.activated(1)
        compare(combo.currentIndex, -1)
        backend.setAnswer("LoadConfigSettings", true)
        combo.currentIndex = 2
        combo.activated(2)
        compare(combo.currentIndex, 2)
        backend.setAnswer("LoadConfigSettings", false)
        combo.currentIndex = 0
        combo.activated(0)
        compare(combo.currentIndex, 2)
    }

    function test_settings_loaded_moves_the_combo() {
        backend.settingsLoaded("line")
        compare(find("settingsCombo").currentText, "line")
    }

    function test_time_ranges() {
        var combo = find("timeRangeCombo")
        compare(combo.count, 10)
        compare(combo.textAt(0), "Last 30 seconds")
        compare(combo.textAt(9), "ALL")
        for (var i = 0; i < 10; ++i) {
            combo.currentIndex = i
            compare(backend.modelTimeRangeIndex, i)
        }
        verify(combo.enabled)
        backend.isHistoryViewMode = true
        verify(!combo.enabled)
    }

    function test_history_view_header() {
        verify(!find("unloadHistoryButton").visible)
        verify(find("streamButton").visible)
        backend.isHistoryViewMode = true
        verify(find("unloadHistoryButton").visible)
        verify(!find("streamButton").visible)
        verify(!find("resetButton").visible)
        find("unloadHistoryButton").clicked()
        compare(backend.callsOf("SwitchAppToHalometer"), [[true, false]])
    }

    function test_stream_button() {
        var button = find("streamButton")
        verify(!button.enabled)
        cam1.connected = true
        verify(button.enabled)
        compare(button.text, "On Stream")
        button.clicked()
        cam1.isStreaming = true
        compare(button.text, "Off Stream")
        button.clicked()
        compare(backend.callNames(), ["StartCameraStreaming", "StopCameraStreaming"])
        find("resetButton").clicked()
        compare(backend.callNames()[2], "ResetAllModelData")
    }

    function test_footer_data() {
        return [
            { tag: "disconnected", connected: false, user: "", serial: "", history: false, status: "",
              left: ["DEVICE DISCONNECTED"], right: "" },
            { tag: "user name", connected: true, user: "bench", serial: "S1", history: false, status: "",
              left: ["CONNECTED:", "bench"], right: "" },
            { tag: "serial", connected: true, user: "", serial: "S1", history: false, status: "",
              left: ["CONNECTED:", "S1"], right: "" },
            { tag: "history", connected: false, user: "", serial: "", history: true, status: "",
              left: [], right: "VIEWING PROFILES LOG" },
            { tag: "busy", connected: false, user: "", serial: "", history: true, status: "Loading...",
              left: [], right: "Loading..." }
        ]
    }
    function test_footer(data) {
        cam1.userName = data.user
        cam1.serialNumber = data.serial
        cam1.connected = data.connected
        backend.isHistoryViewMode = data.history
        window.statusMessage = data.status
        var left = []
        var names = ["disconnectedLabel", "connectedLabel", "cameraNameLabel"]
        for (var i = 0; i < names.length; ++i)
            if (find(names[i]).visible)
                left.push(find(names[i]).text)
        compare(left, data.left)
        var right = find("statusLabel").visible ? find("statusLabel").text
                  : find("historyLabel").visible ? find("historyLabel").text : ""
        compare(right, data.right)
        compare(window.footer_.implicitHeight, 30)
    }

    function test_about_versions() {
        var about = find("aboutPopup")
        compare(about.versionText, "version 4.4.1")
        // The product type is fixed when the program starts: a box made with
        // another one shows it.
        backend.fakeSetProductType("beta")
        var beta = Qt.createComponent("qrc:/AboutPopup.qml").createObject(window.contentItem)
        verify(beta)
        compare(beta.versionText, "version 4.4.1-beta")
        beta.destroy()
        backend.fakeSetProductType("")
        compare([Versions.qt, Versions.opencv, Versions.grpc], probe.linkedVersions())
        var list = findChild(about, "openSourcePopup").components
        compare(list.map(function(c) { return c.version }), probe.linkedVersions())
    }
}
