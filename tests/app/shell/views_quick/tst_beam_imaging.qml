import QtQuick 2.15
import QtTest 1.2
import "qrc:/"

// The image view against the fakes: its options through the settings, the
// status line, the clip level, the target and the binning reset.
TestCase {
    id: testCase
    name: "BeamImaging"
    when: windowShown
    width: 600
    height: 500
    visible: true

    Component { id: imagingComponent; BeamImaging { index: 1; width: 600; height: 500 } }

    property var view: null

    function init() {
        backend.clearCalls()
        profiler1.clipLevel = 0.5
        profiler1.firstOrderMomentOnly = false
        cam1.connected = false
        cam1.isStreaming = false
        view = createTemporaryObject(imagingComponent, testCase)
        verify(view)
    }

    function child(name) {
        var found = findChild(view, name)
        verify(found, name)
        return found
    }

    readonly property var keys: ["centroidVisible", "peakVisible", "ipVisible", "pixelUnitVisible", "colormaptype",
                                 "highlightIntensityLimitsVisible", "diameterVisible", "diameterType",
                                 "intensityVisible"]

    function test_settings_without_keys_reset_every_option() {
        view.centroidVisible = false
        view.intensityVisible = false
        view.pixelUnitVisible = false
        view.colormapIndex = 5
        view.diameterTypeIndex = 2
        for (var k = 0; k < keys.length; ++k)
            backend.setAnswer("GUI/BeamImaging/1/" + keys[k], undefined)
        backend.settingsLoaded("default")
        compare(view.colormapIndex, 2)
        compare(view.diameterTypeIndex, 0)
        for (var name of ["centroidVisible", "peakVisible", "ipVisible", "pixelUnitVisible",
                          "highlightIntensityLimitsVisible", "diameterVisible", "intensityVisible"])
            verify(view[name], name)
    }

    function test_settings_set_each_control_and_save_the_nine_keys() {
        var stored = { centroidVisible: false, peakVisible: true, ipVisible: false, pixelUnitVisible: false,
                       colormaptype: 7, highlightIntensityLimitsVisible: false, diameterVisible: true,
                       diameterType: 1, intensityVisible: false }
        for (var key in stored)
            backend.setAnswer("GUI/BeamImaging/1/" + key, stored[key])
        backend.settingsLoaded("bench")
        compare([view.centroidVisible, view.peakVisible, view.ipVisible, view.pixelUnitVisible, view.colormapIndex,
                 view.highlightIntensityLimitsVisible, view.diameterVisible, view.diameterTypeIndex,
                 view.intensityVisible], [false, true, false, false, 7, false, true, 1, false])

        backend.clearCalls()
        view.peakVisible = false
        backend.settingsSaved("bench")
        var writes = backend.callsOf("AddConfigSettingsGUIKeyValue")
        compare(writes.length, 9)
        var written = {}
        for (var i = 0; i < writes.length; ++i) {
            compare(writes[i][0], "bench")
            written[writes[i][1]] = writes[i][2]
        }
        for (var k = 0; k < keys.length; ++k)
            verify(("BeamImaging/1/" + keys[k]) in written, keys[k])
        compare(written["BeamImaging/1/peakVisible"], false)
        compare(written["BeamImaging/1/colormaptype"], 7)
        compare(written["BeamImaging/1/diameterType"], 1)
    }

    function test_status_line() {
        var viewer = child("imageViewer")
        verify(child("noSignal").visible)
        verify(!viewer.visible)
        compare(child("statusLine").height, view.height)

        cam1.connected = true
        verify(child("offStream").visible)
        verify(!child("noSignal").visible)
        verify(viewer.visible)
        tryCompare(child("statusLine"), "height", 20)

        cam1.isStreaming = true
        profiler1.realFps = 9.94
        cam1.exposure = 2000.4
        cam1.gain = 3.6
        verify(!child("offStream").visible)
        verify(child("stream").visible)
        compare(child("stream").text, "STREAM")
        compare(child("fps").text, "9.9Hz")
        compare(child("exposure").text, "EXP 2000μs")
        compare(child("gain").text, "GAIN 4db")

        // A cut beam is said to be cut while it streams, and only then.
        verify(!child("clippedStatus").visible)
        verify(!child("clippedWarning").visible)
        profiler1.beamClipped = true
        verify(child("clippedStatus").visible)
        verify(child("clippedWarning").visible)
        cam1.isStreaming = false
        verify(!child("clippedStatus").visible)
        verify(!child("clippedWarning").visible)
        cam1.isStreaming = true
        profiler1.beamClipped = false
        verify(!child("clippedWarning").visible)

        backend.startExposureOptimization()
        verify(child("brightnessBanner").visible)
        verify(!child("statusLine").visible)
        backend.endExposureOptimization()
        verify(!child("brightnessBanner").visible)
        verify(child("statusLine").visible)
    }

    function test_clip_level_and_first_order_moments() {
        profiler1.clipLevel = 0.135
        compare(child("clipLevelText").text, "13.5%")
        compare(view.clipLevelSlider.value, 13.5)
        verify(view.clipLevelSlider.enabled)
        verify(child("diameterBox").enabled)
        verify(child("intensityBox").enabled)
        profiler1.firstOrderMomentOnly = true
        verify(!view.clipLevelSlider.enabled)
        verify(!child("diameterBox").enabled)
        verify(!child("intensityBox").enabled)
    }

    function test_targets_from_the_model() {
        verify(probe.appendResult(Date.now(), [0.5, 0, 0, 12.5, -3.25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 40, 41]))
        profiler1.clearCalls()
        child("targetCentroid").triggered()
        child("targetPeak").triggered()
        compare(profiler1.callsOf("setInterestPoint"), [[12.5, -3.25], [40, 41]])
    }

    // The target goes where the pointer was when the menu opened: moving on
    // while the menu shows changes nothing.
    function test_target_here_takes_the_hovered_frame_point() {
        cam1.connected = true
        probe.showFrame(640, 480)
        var viewer = child("imageViewer")
        tryCompare(viewer, "imageWidth", 640)
        waitForRendering(viewer)
        var at = viewer.GetImageToItemCoord(Qt.point(400, 100))
        mouseMove(viewer, at.x, at.y)
        tryVerify(function () { return viewer.mousePosX !== -1 })
        var x = viewer.mousePosX, y = viewer.mousePosY
        verify(Math.abs(x - 80) <= 2 && Math.abs(y - 140) <= 2, x + ", " + y)  // (400, 100) centred
        mouseClick(viewer, at.x, at.y, Qt.RightButton)
        var menu = findChild(view, "imageContextMenu")
        tryVerify(function () { return menu.opened })
        verify(!viewer.acceptHoverEvent)
        mouseMove(viewer, at.x + 40, at.y + 40)
        profiler1.clearCalls()
        child("targetHere").triggered()
        compare(profiler1.callsOf("setInterestPoint"), [[x, y]])
        menu.close()
        tryVerify(function () { return viewer.acceptHoverEvent })
        probe.showFrame(0, 0)
    }

    // The read-out follows the pointer inside the viewer, wherever the pointer
    // is (near each edge too), never over the status line above it, and goes
    // when the pointer leaves for the status line.
    function test_hover_read_out_stays_inside_the_viewer() {
        cam1.connected = true
        cam1.isStreaming = true
        probe.showFrame(640, 480)
        var viewer = child("imageViewer")
        tryCompare(viewer, "imageWidth", 640)
        waitForRendering(viewer)
        var readout = child("hoverReadout")
        var points = [[20, 5], [viewer.width / 2, viewer.height / 2], [viewer.width - 5, 5],
                      [5, viewer.height - 5], [viewer.width - 5, viewer.height - 5]]
        for (var i = 0; i < points.length; ++i) {
            mouseMove(viewer, points[i][0], points[i][1])
            tryVerify(function () { return readout.opened }, 2000, "at " + points[i])
            tryCompare(viewer.hoverPosition, "x", Math.floor(points[i][0]))
            var topLeft = readout.background.mapToItem(viewer, 0, 0)
            verify(topLeft.x >= 0 && topLeft.y >= 0, "at " + points[i] + ": " + topLeft)
            verify(topLeft.x + readout.background.width <= viewer.width + 1, "at " + points[i])
            verify(topLeft.y + readout.background.height <= viewer.height + 1, "at " + points[i])
        }
        var status = child("statusLine")
        mouseMove(status, status.width / 2, status.height / 2)
        tryVerify(function () { return !readout.visible })
        cam1.isStreaming = false
        probe.showFrame(0, 0)
    }

    function test_binning_waits_for_the_new_picture_size() {
        cam1.connected = true
        verify(!view.resetBeamViewerViewportToFull())  // no picture yet
        cam1.binningChanged(2)
        verify(view.pendingViewportResetAfterBinning)

        // The binned picture arrives at its new size: the whole of it shows.
        var viewer = child("imageViewer")
        probe.showFrame(640, 480)
        tryCompare(viewer, "imageWidth", 640)
        verify(!view.pendingViewportResetAfterBinning)
        // Zoomed after the change but before the new picture: it still comes
        // up whole.
        cam1.binningChanged(1)
        viewer.ZoomIn()
        tryVerify(function () { return viewer.viewportWidth < 640 })
        probe.showFrame(320, 240)
        tryCompare(viewer, "imageWidth", 320)
        tryCompare(viewer, "viewportWidth", 320)
        compare([viewer.viewportX, viewer.viewportY, viewer.viewportHeight], [0, 0, 240])
        verify(!view.pendingViewportResetAfterBinning)
        probe.showFrame(0, 0)
    }

    // The view reads each result from the profiler itself: a result it has
    // replaced goes at once, not at the script heap's next collection (at
    // 5 MP every one holds a 10 MB frame, and 5 to 10 come a second).
    function test_replaced_results_are_let_go() {
        cam1.connected = true
        var viewer = child("imageViewer")
        probe.forgetShownFrames()
        for (var i = 0; i < 20; ++i) {
            probe.showFrame(640, 480)
            wait(0)
        }
        tryCompare(viewer, "imageWidth", 640)
        tryVerify(function () { return probe.shownFramesHeld() === 1 }, 5000, "a replaced frame is still held")
        probe.showFrame(0, 0)
        probe.forgetShownFrames()
    }
}
