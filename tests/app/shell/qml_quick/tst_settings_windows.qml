import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import "qrc:/"

// The settings window with its manager, the layout manager, the "General"
// page and the log window, as "qrc:/main.qml" creates them, against the fakes.
TestCase {
    id: testCase
    name: "SettingsWindows"
    when: windowShown

    property var window: null

    function initTestCase() {
        window = Qt.createComponent("qrc:/main.qml").createObject(null)
        verify(window)
        tryVerify(function() { return backend.callNames().indexOf("InitQml") >= 0 })
    }
    function cleanupTestCase() {
        window.visible = false
        window.destroy()
        wait(0)
    }
    function init() {
        backend.isHistoryViewMode = false
        backend.loadedSettingsName = "default"
        backend.loadedLayoutPreset = "default"
        backend.availableLayoutPresetList = ["default", "bench", "line"]
        backend.endBusyWork(true, "")
        backend.clearCalls()
    }
    function cleanup() {
        var popups = [settings().settingsManager.addDialog, settings().settingsManager, layouts().addDialog, layouts()]
        for (var i = 0; i < popups.length; ++i) {
            popups[i].close()
            tryVerify(function() { return !popups[i].visible })
        }
        settings().hide()
        logs().hide()
    }
    function find(name) { return findChild(window, name) }
    function settings() { return find("settingsWindow") }
    function layouts() { return find("layoutManager") }
    function logs() { return find("logWindow") }
    function inSettings(name) { return findChild(settings().contentItem, name) }
    function openedAndShown(popup) {
        tryVerify(function() { return popup.opened })
        wait(0)
    }

    // Settings window.

    function test_settings_window_geometry() {
        var w = settings()
        // 800 high within a screen that is (the offscreen screen is 600 high).
        compare([w.width, w.height], [800, Math.min(800, Screen.desktopAvailableHeight)])
        compare([w.minimumWidth, w.minimumHeight, w.maximumWidth, w.maximumHeight], [500, 500, 1200, 1200])
        verify(!w.maximizeButtonVisible)
        compare(inSettings("currentSettingsLabel").text, "Current Settings: default")
    }

    function test_every_close_saves_once_under_the_loaded_name() {
        var w = settings()
        backend.loadedSettingsName = "bench"
        for (var i = 0; i < 2; ++i) {
            w.open(w.profilingOptionsIndex)
            verify(w.visible)
            w.close()
            verify(!w.visible)
        }
        compare(backend.callsOf("SaveConfigSettings"), [["bench"], ["bench"]])
    }

    function test_page_buttons_switch_pages() {
        var w = settings()
        w.open(w.environmentIndex)
        compare(w.getIndex(), 5)
        compare(inSettings("settingsPages").currentIndex, 5)
        mouseClick(inSettings("pageButton2"))
        compare(w.getIndex(), 2)
        compare(inSettings("settingsPages").currentIndex, 2)
        compare(inSettings("pageButton2").backgroundColor, Style.primaryContainer)
        compare(inSettings("pageButton5").backgroundColor, Style.background)
        var names = []
        for (var i = 0; i < 6; ++i)
            names.push(inSettings("pageButton" + i).text)
        compare(names, ["Device", "Noise Reduction", "Profiling", "Visualization", "Server", "General"])
    }

    function test_page_enable_rules_data() {
        return [
            { tag: "live", history: false, busy: false, enabled: [true, true, true, true, true, true] },
            { tag: "history view", history: true, busy: false, enabled: [false, false, false, false, true, true] },
            { tag: "busy", history: false, busy: true, enabled: [false, false, false, false, false, false] }
        ]
    }
    function test_page_enable_rules(data) {
        settings().show()
        backend.isHistoryViewMode = data.history
        if (data.busy)
            backend.startBusyWork("Loading settings...")
        var pages = ["devicePage", "noiseReductionPage", "profilingPage", "visualizationPage", "serverPage",
                     "generalPage"]
        var buttons = [], items = []
        for (var i = 0; i < 6; ++i) {
            buttons.push(inSettings("pageButton" + i).enabled)
            // A page is enabled when it and its holder are.
            var page = inSettings(pages[i])
            items.push(page.enabled && page.parent.enabled)
        }
        compare(buttons, data.enabled)
        compare(items, data.enabled)
        compare(inSettings("settingsBusyIndicator").visible, data.busy)
        compare(inSettings("manageSettingsButton").enabled, !data.busy)
    }

    function test_manager_load_saves_then_loads_and_closes() {
        var manager = settings().settingsManager
        settings().openWithSettingsManager()
        openedAndShown(manager)
        compare(findChild(manager.contentItem, "currentLabel").text, "Current: default")
        mouseClick(findChild(manager.contentItem, "entry:line"))
        compare(manager.currentName, "line")
        mouseClick(findChild(manager.contentItem, "loadButton"))
        compare(backend.callNames(), ["SaveConfigSettings", "LoadConfigSettings"])
        compare(backend.callsOf("SaveConfigSettings"), [["default"]])
        compare(backend.callsOf("LoadConfigSettings"), [["line"]])
        tryVerify(function() { return !manager.visible })
    }

    function test_manager_double_click_loads() {
        var manager = settings().settingsManager
        settings().openWithSettingsManager()
        openedAndShown(manager)
        mouseDoubleClickSequence(findChild(manager.contentItem, "entry:bench"))
        compare(backend.callsOf("LoadConfigSettings"), [["bench"]])
        tryVerify(function() { return !manager.visible })
    }

    function test_manager_remove_only_for_others() {
        var manager = settings().settingsManager
        settings().openWithSettingsManager()
        openedAndShown(manager)
        var remove = findChild(manager.contentItem, "removeButton")
        manager.currentName = "default"
        verify(!remove.enabled)
        // (A click selects, as the load test shows.)
        manager.currentName = "bench"
        verify(remove.enabled)
        mouseClick(remove)
        compare(backend.callsOf("RemoveConfigSetting"), [["bench"]])
        backend.settingsLoaded("line")
        compare(manager.currentName, "line")
    }

    function test_add_settings_saves_under_the_new_name() {
        var manager = settings().settingsManager
        backend.delegateQmlOpenAddNewSettings()
        verify(settings().visible)
        var add = manager.addDialog
        openedAndShown(add)
        compare(add.title, "Add Settings")
        compare(add.placeholderText, "New settings name...")
        add.text = "night"
        mouseClick(findChild(add.footer, "acceptButton"))
        compare(backend.callsOf("SaveConfigSettings"), [["night"]])
        compare(add.text, "")
        compare(backend.callsOf("LoadConfigSettings"), [])
    }

    // Layout manager.

    function test_layout_manager_hides_default() {
        var manager = layouts()
        manager.open()
        openedAndShown(manager)
        verify(!findChild(manager.contentItem, "entry:default"))
        verify(findChild(manager.contentItem, "entry:bench"))
        verify(findChild(manager.contentItem, "entry:line"))
    }

    function test_layout_manager_opening_saves_the_arrangement_first() {
        layouts().open()
        compare(backend.callsOf("SaveLayoutPreset").length, 1)
        compare(backend.callsOf("SaveLayoutPreset")[0][0], "default")
    }

    function test_layout_manager_load_announces_first() {
        var manager = layouts()
        manager.open()
        openedAndShown(manager)
        var order = []
        var before = function() { order.push("beforeLayoutLoaded:" + backend.callsOf("LoadLayoutPreset").length) }
        manager.beforeLayoutLoaded.connect(before)
        mouseClick(findChild(manager.contentItem, "entry:line"))
        mouseClick(findChild(manager.contentItem, "loadButton"))
        manager.beforeLayoutLoaded.disconnect(before)
        compare(order, ["beforeLayoutLoaded:0"])
        compare(backend.callsOf("LoadLayoutPreset"), [["line"]])
        verify(manager.visible)
        compare(manager.currentName, "line")
        verify(!findChild(manager.contentItem, "removeButton").enabled)
    }

    function test_layout_manager_add_data() {
        return [
            { tag: "existing name", name: "bench", calls: [["SaveLayoutPreset", "bench"], ["LoadLayoutPreset", "bench"]] },
            { tag: "name the store did not list", name: "wide", calls: [["SaveLayoutPreset", "wide"]] }
        ]
    }
    function test_layout_manager_add(data) {
        var manager = layouts()
        manager.open()
        openedAndShown(manager)
        backend.clearCalls()
        mouseClick(findChild(manager.contentItem, "addButton"))
        var add = manager.addDialog
        openedAndShown(add)
        compare(add.title, "Add Layout")
        compare(add.placeholderText, "New layout name...")
        add.text = data.name
        add.accept()
        var calls = backend.callNames().filter(function(n) { return n.indexOf("LayoutPreset") >= 0 })
        compare(calls, data.calls.map(function(c) { return c[0] }))
        for (var i = 0; i < data.calls.length; ++i)
            compare(backend.callsOf(data.calls[i][0])[0], [data.calls[i][1]])
        compare(add.text, "")
    }

    // The "General" page.

    function test_general_page_follows_settings_data() {
        return [
            { tag: "stored dark", stored: true, start: false, after: true },
            { tag: "stored light", stored: false, start: true, after: false },
            { tag: "nothing stored keeps it", stored: undefined, start: true, after: true }
        ]
    }
    function test_general_page_follows_settings(data) {
        var page = inSettings("generalPage")
        page.darkModeSwitch.checked = data.start
        compare(Style.darkMode, data.start)
        backend.setAnswer("GUI/Environment/darkMode", data.stored)
        backend.settingsLoaded("bench")
        compare(backend.callsOf("GetConfigSettingsGUIValue").filter(function(c) {
            return c[2] === "Environment/darkMode" }), [["bench", "bool", "Environment/darkMode"]])
        compare(page.darkModeSwitch.checked, data.after)
        compare(Style.darkMode, data.after)
        backend.settingsSaved("line")
        compare(backend.callsOf("AddConfigSettingsGUIKeyValue").filter(function(c) {
            return c[1] === "Environment/darkMode" }), [["line", "Environment/darkMode", data.after]])
        page.darkModeSwitch.checked = false
    }

    // Log window.

    function logEntry(type, message, time) {
        log.time = time
        log.type = type
        log.message = message
        log.changed(time, type, message)
    }
    function entryTexts() {
        var out = []
        var list = findChild(logs().contentItem, "logList")
        for (var i = 0; i < list.count; ++i)
            out.push(logs().lineOf(logs().entries.get(i).timeStr, logs().entries.get(i).typeStr,
                                   logs().entries.get(i).messageStr))
        return out
    }

    function test_log_window_geometry() {
        var w = logs()
        compare([w.width, w.height], [730, 720])
        compare([w.minimumWidth, w.minimumHeight, w.maximumWidth, w.maximumHeight], [730, 500, 1200, 900])
        verify(!w.maximizeButtonVisible)
    }

    function test_log_lines_and_colours() {
        logs().entries.clear()
        var t = new Date(2026, 11, 17, 9, 5, 7, 42)
        logEntry("INFO", "Camera connected", t)
        logEntry("WARNING", "not shown", t)
        logEntry("ERROR", "Stream lost", t)
        logEntry("DEBUG", "SAVEDIR=x", t)
        compare(entryTexts(), ["[09:05:07.042] Camera connected", "[09:05:07.042] ERROR: Stream lost",
                               "[09:05:07.042] DEBUG: SAVEDIR=x"])
        compare(logs().colorOf("INFO"), Style.foreBackground)
        compare(logs().colorOf("ERROR"), Style.red)
        compare(logs().colorOf("DEBUG"), Style.green)
        logs().show()
        var list = findChild(logs().contentItem, "logList")
        waitForRendering(list)
        compare(list.itemAtIndex(1).color, Style.red)
        compare(list.itemAtIndex(1).text, "[09:05:07.042] ERROR: Stream lost")
    }

    function test_log_takes_each_entry_from_its_signal() {
        logs().entries.clear()
        var t = new Date(2026, 11, 17, 9, 0, 0, 0)
        // Two entries logged on another thread reach the window after the
        // emitter already holds the third.
        log.time = t
        log.type = "ERROR"
        log.message = "third"
        log.changed(t, "INFO", "first")
        log.changed(t, "DEBUG", "second")
        compare(entryTexts(), ["[09:00:00.000] first", "[09:00:00.000] DEBUG: second"])
    }

    function test_log_keeps_the_newest_hundred() {
        logs().entries.clear()
        var t = new Date(2026, 11, 17, 12, 0, 0, 0)
        for (var i = 1; i <= 105; ++i)
            logEntry("INFO", "entry " + i, t)
        var texts = entryTexts()
        compare(texts.length, 100)
        compare(texts[0], "[12:00:00.000] entry 6")
        compare(texts[99], "[12:00:00.000] entry 105")
    }

    function test_log_folder_button() {
        compare(logs().folderUrl("/home/halo/my logs"), "file:///home/halo/my%20logs")
        compare(logs().folderUrl("C:/Users/halo/logs"), "file:///C%3A/Users/halo/logs")
        logs().show()
        var button = findChild(logs().contentItem, "logFolderButton")
        compare(button.text, "🗀")
        probe.captureMessages()
        mouseClick(button)
        verify(probe.capturedMessages().indexOf("SAVEDIR=/home/halo/logs") >= 0)
    }
}
