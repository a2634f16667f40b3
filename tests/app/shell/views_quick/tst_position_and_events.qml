import QtQuick 2.15
import QtTest 1.2
import Qt.labs.folderlistmodel 2.15
import "qrc:/"

// The position plot against the fakes; the event list, player and condition
// page against the real event model and event manager.
TestCase {
    id: testCase
    name: "PositionAndEvents"
    when: windowShown
    width: 500
    height: 500
    visible: true

    Component { id: plotComponent; BeamPositionHistoryPlot { index: 1; width: 500; height: 500 } }
    Component { id: listComponent; EventListViewer { width: 140; height: 400 } }
    Component { id: playerComponent; ImageFileListViewer { width: 300; height: 300 } }
    Component { id: optionsComponent; EventOptions { width: 500; height: 300 } }
    Component { id: spyComponent; SignalSpy {} }

    function init() {
        backend.clearCalls()
        probe.resetModel()
        probe.clearEvents()
        event1.ClearEvent()
        backend.setAnswer("GUI/BeamPositionHistoryPlot/1/positionColormapType", undefined)
    }

    function test_colour_map_from_the_settings() {
        var plot = createTemporaryObject(plotComponent, testCase)
        findChild(plot, "colormapBox").currentIndex = 0
        compare(plot.colormap, 0)
        backend.settingsLoaded("default")
        compare(plot.colormap, 2)
        compare(findChild(plot, "legend").source.toString(), "qrc:/assets/colormap_turbo.jpg")
        tryCompare(findChild(plot, "legend"), "status", Image.Ready)  // the strip is compiled in
        backend.setAnswer("GUI/BeamPositionHistoryPlot/1/positionColormapType", 0)
        backend.settingsLoaded("default")
        compare(plot.colormap, 0)
        compare(findChild(plot, "legend").source.toString(), "")
        backend.clearCalls()
        backend.settingsSaved("default")
        compare(backend.callsOf("AddConfigSettingsGUIKeyValue"),
                [["default", "BeamPositionHistoryPlot/1/positionColormapType", 0]])
    }

    // Before the first centroid the viewer's canvas already has its size; the
    // viewport then covers all of it, and no zoom indicator stands in the corner.
    function test_empty_plot_shows_no_zoom_indicator() {
        var plot = createTemporaryObject(plotComponent, testCase)
        var viewer = findChild(plot, "positionViewer")
        waitForRendering(plot)
        plot.height = 450  // a resize of the shown plot prepares it
        tryVerify(function() { return viewer.imageWidth > 0 })
        tryCompare(viewer, "viewportWidth", viewer.imageWidth)
        compare(viewer.viewportHeight, viewer.imageHeight)
        waitForRendering(plot)
        verify(!findChild(plot, "viewportIndicator").visible)
    }

    function test_tooltip_needs_points_and_indicator_needs_zoom() {
        var plot = createTemporaryObject(plotComponent, testCase)
        waitForRendering(plot)
        var area = findChild(plot, "plotMouse")
        mouseMove(area, 100, 100)
        verify(!area.tipShown)
        verify(probe.appendResult(Date.now(), [0, 0, 0, 10, 20]))
        tryVerify(function() { return area.tipShown })
        var viewer = findChild(plot, "positionViewer")
        tryVerify(function() { return viewer.imageWidth > 0 })
        tryVerify(function() { return !findChild(plot, "viewportIndicator").visible })
        viewer.ZoomIn()
        tryVerify(function() { return findChild(plot, "viewportIndicator").visible })
    }

    function test_event_buttons_hover_and_click() {
        var list = createTemporaryObject(listComponent, testCase)
        var t0 = new Date(2026, 11, 17, 9, 8, 7).getTime()
        probe.appendEvent(t0)
        probe.appendEvent(t0 + 61000)
        var buttons = findChild(list, "eventButtons")
        tryCompare(buttons, "count", 2)
        waitForRendering(list)
        compare(buttons.itemAt(0).text, "09:08:07")
        compare(buttons.itemAt(1).text, "09:09:08")
        var spy = createTemporaryObject(spyComponent, testCase, { target: list, signalName: "hoveredTimeChanged" })
        mouseMove(buttons.itemAt(1), 5, 5)
        tryVerify(function() { return spy.count > 0 })
        compare(spy.signalArguments[0][0], t0 + 61000)
        mouseClick(buttons.itemAt(0))
        compare(list.imageWindow.name, "2026/12/17 09:08:07")
        verify(list.imageWindow.visible)
        compare(list.player.fileCount, 0)
        list.imageWindow.close()
    }

    function test_player_plays_every_png_and_wraps() {
        var player = createTemporaryObject(playerComponent, testCase)
        var folder = probe.pngFolder(11)
        player.loadImages(folder)
        tryCompare(player, "fileCount", 11)
        verify(player.shownSource.endsWith(folder + "00.png"), player.shownSource)
        var seen = []
        var spy = createTemporaryObject(spyComponent, testCase, { target: player, signalName: "currentIndexChanged" })
        player.running = true
        tryVerify(function() { return spy.count >= 11 }, 10000)
        player.running = false
        compare(player.currentIndex, 0)  // from 10.png back to the first
        player.currentIndex = 10
        verify(player.shownSource.endsWith(folder + "10.png"), player.shownSource)
        compare(findChild(player, "slider").to, 10)

        var empty = probe.pngFolder(0)
        player.resetImage()
        player.loadImages(empty)
        tryCompare(player, "fileCount", 0)
        compare(player.shownSource, "")
        compare(findChild(player, "slider").to, 0)
    }

    // The listing shown stays until the next folder's arrives: before its first
    // folder the player lists the working folder, and after a change the
    // folder before. Neither counts, nor shows.
    function test_player_counts_only_the_folder_asked_for() {
        var before = probe.enterFolder(probe.pngFolder(11))
        var player = createTemporaryObject(playerComponent, testCase)
        probe.enterFolder(before)
        var listing = findChild(player, "listing")
        tryVerify(function() { return listing.status === FolderListModel.Ready && listing.count === 11 })
        compare(player.fileCount, 0)
        compare(findChild(player, "slider").to, 0)

        var folder = probe.pngFolder(11)
        player.loadImages(folder)
        tryCompare(player, "fileCount", 11)
        verify(player.shownSource.endsWith(folder + "00.png"), player.shownSource)

        var three = probe.pngFolder(3)
        player.loadImages(three)
        compare(player.fileCount, 0)  // the eleven files before are not these
        tryCompare(player, "fileCount", 3)
        verify(player.shownSource.endsWith(three + "00.png"), player.shownSource)
        compare(findChild(player, "slider").to, 2)
    }

    function test_conditions_rebuild_the_manager() {
        event1.AddEvent(0, 0, 5.0, 0)
        event1.AddEvent(2, 1, 7.0, 0)
        var page = createTemporaryObject(optionsComponent, testCase)
        compare(page.rows.count, 2)
        var first = page.rows.itemAt(0)
        first.thresholdBox.value = 125
        first.thresholdBox.valueModified()
        compare(event1.valueTargetList.map(Number), [12.5, 7])
        compare(page.rows.itemAt(0).threshold, 12.5)

        var second = page.rows.itemAt(1)
        second.load(0, 0, 12.5, 0)  // now equal to the first
        second.edited()
        compare(event1.listCount, 1)
        compare(page.rows.count, 1)
        compare(page.rows.itemAt(0).threshold, 12.5)
    }
}
