import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import "qrc:/"

// The main window on a 1280 x 800 screen (xvfb-run, halometer_small_screen):
// it opens within the screen, every view of the "All" arrangement lies
// within the window, and the data sheet scrolls to its last row. The
// screenshots (small_screen.png, small_screen_scrolled.png) are kept for a
// person to look at. Skipped off an X server and on a screen of another size.
TestCase {
    id: test
    name: "SmallScreen"
    when: windowShown

    function near(a, b) {
        return Math.abs(a.r - b.r) < 0.06 && Math.abs(a.g - b.g) < 0.06 && Math.abs(a.b - b.b) < 0.06
    }
    // Grabs the screen into `path` until the title bars of `frames` show in
    // the primary colour (at most 5 s): a picture reaches the X server some
    // frames after it changed.
    function grabShown(path, frames) {
        tryVerify(function() {
            if (!probe.grabScreen(path))
                return false
            for (var i = 0; i < frames.length; ++i) {
                var bar = findChild(frames[i], "frameTitleBar")
                var p = bar.mapToGlobal(bar.width - 60, 4)
                if (!near(probe.pixel(path, Math.round(p.x), Math.round(p.y)), Style.primary))
                    return false
            }
            return true
        }, 5000, path)
    }

    function inside(item, window) {
        var p = item.mapToItem(window.contentItem, 0, 0)
        return p.x >= 0 && p.y >= 0 && p.x + item.width <= window.width + 0.5
            && p.y + item.height <= window.height + 0.5
    }

    function test_all_views_fit_a_small_screen() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        if (Screen.desktopAvailableWidth !== 1280 || Screen.desktopAvailableHeight !== 800)
            skip("needs a 1280 x 800 screen")
        var window = createTemporaryObject(Qt.createComponent("qrc:/main.qml"), null)
        verify(window)
        tryVerify(function() { return window.visible }, 5000)
        waitForRendering(window.contentItem)
        verify(window.x >= 0 && window.y >= 0)
        verify(window.x + window.width <= 1280, "window " + window.width + " wide at " + window.x)
        verify(window.y + window.height <= 800, "window " + window.height + " high at " + window.y)

        probe.fillModel(40)
        backend.setAnswer("GetLoadedLayoutPresetWindowNameList", [])
        backend.LoadLayoutPreset("default")
        backend.settingsLoaded("default")
        var space = findChild(window, "workspace")
        var labels = ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"]
        compare(space.labelTextList, labels)
        var frames = labels.map(function(l) { return findChild(space, "frame:" + l) })
        for (var i = 0; i < labels.length; ++i)
            verify(inside(frames[i], window), labels[i])

        // The sheet's 32 rows: those that do not fit are reached by the wheel.
        var sheet = findChild(window, "cumulativeData")
        var list = findChild(sheet, "rows")
        tryVerify(function() { return list.count === 32 && list.contentHeight > 0 })
        grabShown(probe.screenshotPath("small_screen.png"), frames)
        if (list.contentHeight > list.height + 1) {
            verify(findChild(sheet, "rowsScrollBar").visible)
            for (var n = 0; n < 20 && list.contentY + list.height < list.contentHeight - 1; ++n)
                mouseWheel(list, list.width / 2, list.height / 2, 0, -120)
            verify(list.contentY + list.height >= list.contentHeight - 1, "scrolled to " + list.contentY)
        }
        // Its columns keep apart: no value runs into the next column.
        for (var r = 0; r < list.contentItem.children.length; ++r) {
            var row = list.contentItem.children[r]
            if (row.dataIndex === undefined)
                continue
            var current = findChild(row, "current"), mean = findChild(row, "mean")
            verify(current.x + Math.min(current.implicitWidth, current.width) <= mean.x, "row " + row.dataIndex)
        }
        waitForRendering(window.contentItem)
        grabShown(probe.screenshotPath("small_screen_scrolled.png"), frames)
        window.visible = false
    }

    // The settings window fits the screen too, and its device page scrolls to
    // its last box.
    function test_device_page_fits_or_scrolls() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        if (Screen.desktopAvailableWidth !== 1280 || Screen.desktopAvailableHeight !== 800)
            skip("needs a 1280 x 800 screen")
        var window = createTemporaryObject(Qt.createComponent("qrc:/main.qml"), null)
        tryVerify(function() { return window.visible }, 5000)
        // A secondary window shown before the main window is up is hidden again.
        waitForRendering(window.contentItem)
        var settings = findChild(window, "settingsWindow")
        settings.open(settings.imageAcquisitionOptionsIndex)
        tryVerify(function() { return findChild(settings.contentItem, "devicePage") !== null })
        var page = findChild(settings.contentItem, "devicePage")
        tryVerify(function() { return page.visible && page.height > 0 })
        settings.x = 300
        settings.y = 0
        settings.raise()
        verify(settings.height <= 800, "settings " + settings.height + " high")
        // Longer than its window here: the scroll bar shows and reaches the end.
        verify(page.contentHeight > page.availableHeight)
        var bar = page.ScrollBar.vertical
        compare(bar.policy, ScrollBar.AlwaysOn)
        bar.position = 1 - bar.size
        var flick = page.contentItem
        tryVerify(function() { return flick.contentY + flick.height >= flick.contentHeight - 1 }, 2000,
                  "scrolled to " + flick.contentY)
        var button = findChild(settings.contentItem, "pageButton0")
        tryVerify(function() {
            var path = probe.screenshotPath("small_screen_device_page.png")
            if (!probe.grabScreen(path))
                return false
            var p = button.mapToGlobal(button.width - 3, 3)
            return near(probe.pixel(path, Math.round(p.x), Math.round(p.y)), Style.primaryContainer)
        }, 5000, "device page on screen")
        settings.close()
        window.visible = false
    }
}
