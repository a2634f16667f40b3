import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The ROI and binning window against a recording `backend`, a fake camera
// and a fake profiler.
TestCase {
    id: test
    name: "CameraSensorSetupWindow"
    when: windowShown

    FakeCamera { id: camera }
    FakeProfiler { id: profiler }

    Component {
        id: windowComponent
        CameraSensorSetupWindow {}
    }

    function init() {
        contract.publish("cam1", camera)
        contract.publish("profiler1", profiler)
        camera.connected = true
        camera.binning = 1
        camera.roiOffsetX = 0
        camera.roiOffsetY = 0
        camera.roiWidth = 2448
        camera.roiHeight = 2048
        fakeBackend.fakeReset()
    }

    function makeWindow() {
        var w = createTemporaryObject(windowComponent, test)
        verify(w !== null)
        w.reload()
        w.show()
        waitForRendering(w.contentItem)
        return w
    }

    function test_fakes_match_the_real_classes() {
        compare(contract.foreign(camera, "TavricCamera"), [])
        compare(contract.foreign(profiler, "BeamImageProfiler"), [])
        compare(contract.foreign(profiler.model, "BeamDataModel"), [])
    }

    function test_binning_entries() {
        var w = makeWindow()
        compare(w.binningEntries.map(function (e) { return e.text }),
                ["1x1 (Pixel Size: 3.45𝜇𝑚)", "2x2 (Pixel Size: 6.9𝜇𝑚)", "3x3 (Pixel Size: 10.35𝜇𝑚)",
                 "4x4 (Pixel Size: 13.8𝜇𝑚)"])
        camera.binningMax = 2
        camera.binningRangeChanged()
        compare(w.binningEntries.length, 2)
        camera.binningMax = 4
        camera.binningRangeChanged()
    }

    function test_binning_pick_reloads_dropping_pending_changes() {
        var w = makeWindow()
        w.setSize(1024, 1024)
        compare(w.newRoiWidth, 1024)
        var box = Probe.findNamed(w.contentItem, "binningBox")
        box.currentIndex = 1
        box.activated(1)
        compare(fakeBackend.calls, [["ChangeCameraBinning", 2, 0, 0]])
        // The window took the camera's (unchanged here) ROI back.
        compare([w.newRoiX, w.newRoiY, w.newRoiWidth, w.newRoiHeight], [0, 0, 2448, 2048])
        verify(!Probe.findNamed(w.contentItem, "modeXBox").enabled)
        camera.binning = 2
        verify(Probe.findNamed(w.contentItem, "modeXBox").enabled)
    }

    function test_apply_roi() {
        var w = makeWindow()
        var apply = Probe.findNamed(w.contentItem, "applyButton")
        verify(!apply.enabled)
        w.setSize(1024, 1024)
        verify(apply.enabled)
        mouseClick(apply)
        compare(fakeBackend.calls, [["ChangeCameraRoi", 712, 512, 1024, 1024]])
        compare(w.newRoiWidth, 2448)
        w.setCentreX(100)
        w.setCentreX(0)
        verify(!apply.enabled)
    }

    function test_binning_2_centre_range() {
        camera.binning = 2
        camera.roiWidth = 1224
        camera.roiHeight = 1024
        var w = makeWindow()
        compare([w.roiXMin, w.roiXMax], [-612, 612])
        w.setCentreX(200)
        compare(w.newRoiX, 0)
        w.setSize(64, 64)
        w.setCentreX(700)
        compare(w.newRoiX, 580)
    }

    function test_drag_and_wheel_on_the_map() {
        var w = makeWindow()
        w.setSize(64, 64)
        var map = Probe.findNamed(w.contentItem, "sensorMap")
        verify(map.visible)
        // The map is 390 wide for 2448 pixels: 6.28 pixels per map pixel.
        var perPixel = 2448 / map.width
        mousePress(map, 100, 100)
        mouseMove(map, 100 + 6 / perPixel, 100)
        mouseRelease(map, 100 + 6 / perPixel, 100)
        compare(w.newRoiX, 8)   // 1.5 steps of 4 make two
        mousePress(map, 100, 100)
        mouseMove(map, 100 - 6 / perPixel, 100)
        mouseRelease(map, 100 - 6 / perPixel, 100)
        compare(w.newRoiX, 4)   // -1.5 steps make one
        mouseWheel(map, 100, 100, 0, 120)
        compare([w.newRoiWidth, w.newRoiHeight], [72, 72])
        mouseWheel(map, 100, 100, 0, 30)
        compare([w.newRoiWidth, w.newRoiHeight], [80, 80])
    }

    function test_set_as_beam_centroid() {
        var w = makeWindow()
        w.setSize(64, 64)
        profiler.model.centroidX = -101
        profiler.model.centroidY = 51
        mouseClick(Probe.findNamed(w.contentItem, "centroidButton"))
        compare([w.newRoiX, w.newRoiY], [-100, 52])
    }

    function test_disconnected() {
        camera.connected = false
        var w = makeWindow()
        verify(!Probe.findNamed(w.contentItem, "sensorMap").visible)
        verify(!Probe.findNamed(w.contentItem, "binningBox").enabled)
        verify(!Probe.findNamed(w.contentItem, "applyButton").enabled)
    }

    function test_closing_saves_the_settings() {
        var w = makeWindow()
        w.close()
        compare(fakeBackend.calls, [["SaveConfigSettings", "default"]])
    }
}
