import QtQuick 2.12
import QtTest 1.2
import "qrc:/"

// The main window as a real window on an X server (xvfb-run): the built-in
// "All" arrangement in the workspace, the side bar at its left edge, and the
// same in edit mode. The screenshots come from the X server and are kept
// for a person to look at (workspace.png, workspace_edit.png). Skipped off
// an X server (the offscreen run of the other files).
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

    function test_all_arrangement_on_screen() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        var window = createTemporaryObject(Qt.createComponent("qrc:/main.qml"), null)
        verify(window)
        tryVerify(function() { return backend.callNames().indexOf("InitQml") >= 0 })
        probe.fillModel(40)
        backend.setAnswer("GetLoadedLayoutPresetWindowNameList", [])
        backend.LoadLayoutPreset("default")
        var space = findChild(window, "workspace")
        var sheet = findChild(space, "frame:Data Sheet")
        verify(sheet)
        tryVerify(function() { return window.active || window.visible }, 5000)
        waitForRendering(window.contentItem)
        wait(100)

        var path = probe.screenshotPath("workspace.png")
        verify(probe.grabScreen(path), path)
        // Each frame's title bar in the primary colour, the workspace's own
        // background in its left padding, the narrow side bar.
        var labels = ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"]
        for (var i = 0; i < labels.length; ++i) {
            var bar = findChild(findChild(space, "frame:" + labels[i]), "frameTitleBar")
            var c = screenPixel(path, bar, bar.width - 60, 4)
            verify(near(c, Style.primary), labels[i] + ": " + c)
        }
        var padding = screenPixel(path, space, 2, 300)
        verify(near(padding, Style.background), "background: " + padding)
        var bar = findChild(window, "sideBar")
        verify(bar.visible)
        compare(bar.width, findChild(window, "componentExplorer").defaultWidth)

        findChild(window, "mainSpace").toggleEditMode()
        waitForRendering(window.contentItem)
        wait(100)
        var editPath = probe.screenshotPath("workspace_edit.png")
        verify(probe.grabScreen(editPath), editPath)
        // Red at half opacity over the window's background.
        var tinted = screenPixel(editPath, space, 2, 300)
        var red = Style.red, ground = Style.background
        verify(near(tinted, Qt.rgba((red.r + ground.r) / 2, (red.g + ground.g) / 2, (red.b + ground.b) / 2, 1)),
               "edit background: " + tinted)
        verify(findChild(window, "componentExplorer").visible)
        findChild(window, "mainSpace").toggleEditMode()
        window.visible = false
    }
}
