import QtQuick 2.12
import QtTest 1.2
import "qrc:/"

// The main window as a real window on an X server (xvfb-run): the built-in
// "All" arrangement in the workspace with the side bar at its left edge, the
// same in edit mode, and the settings window. The screenshots come from the
// X server and are kept for a person to look at (workspace.png,
// workspace_edit.png, settings_window.png, event_list.png, events_page.png).
// Skipped off an X server (the
// offscreen run of the other files).
TestCase {
    id: test
    name: "WorkspaceOnScreen"
    when: windowShown

    function near(a, b) {
        return Math.abs(a.r - b.r) < 0.06 && Math.abs(a.g - b.g) < 0.06 && Math.abs(a.b - b.b) < 0.06
    }
    function screenPixel(path, item, x, y) {
        var p = item.mapToGlobal(x, y)
        return probe.pixel(path, Math.round(p.x), Math.round(p.y))
    }
    // Grabs the screen into `path` until `check(path)` holds (at most 5 s):
    // a window's picture reaches the X server some frames after it is shown.
    function grabUntil(path, check, what) {
        tryVerify(function() { return probe.grabScreen(path) && check(path) }, 5000, what)
    }
    function shownMainWindow() {
        var window = createTemporaryObject(Qt.createComponent("qrc:/main.qml"), null)
        verify(window)
        // A secondary window shown before the main window is up would be
        // hidden again.
        tryVerify(function() { return window.visible }, 5000)
        waitForRendering(window.contentItem)
        return window
    }

    function test_all_arrangement_on_screen() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        var window = shownMainWindow()
        probe.fillModel(40)
        backend.setAnswer("GetLoadedLayoutPresetWindowNameList", [])
        backend.LoadLayoutPreset("default")
        var space = findChild(window, "workspace")
        var labels = ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"]
        compare(space.labelTextList, labels)
        var bars = labels.map(function(l) { return findChild(findChild(space, "frame:" + l), "frameTitleBar") })

        // Each frame's title bar in the primary colour, the workspace's own
        // background in its left padding.
        grabUntil(probe.screenshotPath("workspace.png"), function(path) {
            for (var i = 0; i < bars.length; ++i)
                if (!near(screenPixel(path, bars[i], bars[i].width - 60, 4), Style.primary))
                    return false
            return near(screenPixel(path, space, 2, 300), Style.background)
        }, "title bars and background")
        var bar = findChild(window, "sideBar")
        verify(bar.visible)
        compare(bar.width, findChild(window, "componentExplorer").defaultWidth)

        // Edit mode: red at half opacity over the window's background.
        findChild(window, "mainSpace").toggleEditMode()
        var red = Style.red, ground = Style.background
        var tint = Qt.rgba((red.r + ground.r) / 2, (red.g + ground.g) / 2, (red.b + ground.b) / 2, 1)
        grabUntil(probe.screenshotPath("workspace_edit.png"), function(path) {
            return near(screenPixel(path, space, 2, 300), tint)
        }, "edit background")
        verify(findChild(window, "componentExplorer").visible)
        findChild(window, "mainSpace").toggleEditMode()
        window.visible = false
    }

    function test_settings_window_on_screen() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        var window = shownMainWindow()
        var settings = findChild(window, "settingsWindow")
        settings.open(settings.profilingOptionsIndex)
        // No window manager stacks it: above the main window, to its right.
        settings.x = 780
        settings.y = 100
        settings.raise()
        // The header pane and the shown page's list button.
        var label = findChild(settings.contentItem, "currentSettingsLabel")
        var button = findChild(settings.contentItem, "pageButton2")
        grabUntil(probe.screenshotPath("settings_window.png"), function(path) {
            return near(screenPixel(path, label, -4, 2), Style.surfaceVariant)
                    && near(screenPixel(path, button, button.width - 3, 3), Style.primaryContainer)
        }, "header and page button")
        settings.close()
        window.visible = false
    }

    // The event list as a layout of the side bar, and the event rules as a
    // page of the settings window.
    function test_event_views_on_screen() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        var window = shownMainWindow()
        var entry = findChild(findChild(window, "sideBar"), "defaultLayoutEntry:Event List")
        verify(entry)
        verify(entry.visible)
        mouseClick(entry)
        var space = findChild(window, "workspace")
        compare(space.labelTextList, ["Event List"])
        var list = findChild(window, "eventList")
        verify(list.visible)
        var bar = findChild(findChild(space, "frame:Event List"), "frameTitleBar")
        grabUntil(probe.screenshotPath("event_list.png"), function(path) {
            return near(screenPixel(path, bar, bar.width - 60, 4), Style.primary)
        }, "event list frame")

        var settings = findChild(window, "settingsWindow")
        settings.open(settings.eventsIndex)
        settings.x = 300
        settings.y = 60
        settings.raise()
        var button = findChild(settings.contentItem, "pageButton" + settings.eventsIndex)
        compare(button.text, "Events")
        tryVerify(function() { return findChild(settings.contentItem, "eventsPage") !== null })
        var page = findChild(settings.contentItem, "eventsPage")
        tryVerify(function() { return page.visible && page.width > 0 })
        verify(findChild(page, "activate").visible)
        grabUntil(probe.screenshotPath("events_page.png"), function(path) {
            return near(screenPixel(path, button, button.width - 3, 3), Style.primaryContainer)
        }, "events page button")
        settings.close()
        window.visible = false
    }
}
