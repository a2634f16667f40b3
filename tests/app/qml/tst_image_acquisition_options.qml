import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The device page against a recording `backend`, a fake camera and a fake
// profiler.
Item {
    id: stage
    width: 600
    height: 1400

    TestCase {
        id: test
        name: "ImageAcquisitionOptions"
        when: windowShown

        FakeCamera { id: camera }
        FakeProfiler { id: profiler }

        Component {
            id: pageComponent
            ImageAcquisitionOptions { width: 600; height: 1400 }
        }

        function init() {
            contract.publish("cam1", camera)
            contract.publish("profiler1", profiler)
            camera.connected = true
            camera.isStreaming = false
            camera.binning = 1
            camera.sensorWidth = 2448
            camera.sensorHeight = 2048
            camera.roiWidth = 2448
            camera.roiHeight = 2048
            camera.fps = 30
            camera.exposure = 1000
            profiler.fakeFpsResets = 0
            fakeBackend.fakeReset()
        }

        function makePage() {
            var p = createTemporaryObject(pageComponent, stage)
            verify(p !== null)
            waitForRendering(p)
            return p
        }

        function named(page, name) {
            var item = Probe.findNamed(page, name)
            verify(item !== null, name)
            return item
        }

        function test_sensor_lines_data() {
            return [
                { tag: "disconnected", connected: false, binning: 1, serial: "N/A", status: "Sensor Status: N/A" },
                { tag: "binning 1", connected: true, binning: 1, serial: "S1234",
                  status: "Sensor Status: 2448 x 2048  |  3.45𝜇𝑚/𝑝𝑥𝑙  |  Binning: 1x1 (Off)",
                  roi: "ROI Position: (0,0)  |  ROI Size: 2448 x 2048" },
                { tag: "binning 2", connected: true, binning: 2, serial: "S1234",
                  status: "Sensor Status: 1224 x 1024  |  6.9𝜇𝑚/𝑝𝑥𝑙  |  Binning: 2x2" }
            ]
        }
        function test_sensor_lines(d) {
            camera.connected = d.connected
            camera.binning = d.binning
            var page = makePage()
            compare(named(page, "serialLabel").text, d.serial)
            compare(named(page, "statusLine").text, d.status)
            if (d.roi !== undefined)
                compare(named(page, "roiLine").text, d.roi)
            compare(named(page, "fpsSpinBox").enabled, d.connected)
            compare(named(page, "strobeSwitch").enabled, d.connected)
        }

        function test_brightness_buttons() {
            var page = makePage()
            var exposureButton = named(page, "autoExposureButton")
            var gainButton = named(page, "autoGainButton")
            verify(!exposureButton.enabled)
            camera.isStreaming = true
            verify(exposureButton.enabled)
            mouseClick(exposureButton)
            compare(fakeBackend.calls, [["StartExposureOptimized"]])

            // A search makes both flags read true.
            fakeBackend.autoExposure = true
            fakeBackend.autoGain = true
            compare([exposureButton.text, gainButton.text], ["Stop Auto Brightness", "Stop Auto Brightness"])
            for (var n of ["exposureSpinBox", "exposureSlider", "gainSpinBox", "gainSlider"])
                verify(!named(page, n).enabled, n)
            camera.isStreaming = false
            verify(gainButton.enabled)
            mouseClick(gainButton)
            compare(fakeBackend.calls[1], ["StopBrightnessOptimized"])
        }

        function test_frame_rate_change_resets_the_measured_rate_once() {
            var page = makePage()
            var spin = named(page, "fpsSpinBox")
            spin.forceActiveFocus()
            keyClick(Qt.Key_Up)
            compare(camera.fps, 31)
            compare(profiler.fakeFpsResets, 1)

            var slider = named(page, "fpsSlider")
            mousePress(slider, slider.leftPadding + slider.availableWidth * 0.5, slider.height / 2)
            mouseRelease(slider, slider.leftPadding + slider.availableWidth * 0.5, slider.height / 2)
            compare(profiler.fakeFpsResets, 2)
            verify(camera.fps > 25 && camera.fps < 40, camera.fps)
        }

        function test_exposure_typed() {
            var page = makePage()
            var spin = named(page, "exposureSpinBox")
            spin.contentItem.selectAll()
            spin.forceActiveFocus()
            spin.contentItem.text = "20000"
            keyClick(Qt.Key_Return)
            compare(camera.exposure, 20000)
        }

        function test_trigger_controls() {
            var page = makePage()
            verify(named(page, "triggerAuto").checked)
            verify(!named(page, "triggerActivation").enabled)
            mouseClick(named(page, "triggerExternal"))
            verify(camera.triggerMode)
            verify(named(page, "triggerActivation").enabled)
            camera.isStreaming = true
            verify(!named(page, "triggerAuto").enabled)
            camera.triggerMode = false
        }

        function test_alias_set() {
            var page = makePage()
            named(page, "aliasField").text = "bench"
            mouseClick(named(page, "aliasButton"))
            compare(camera.userName, "bench")
            camera.userName = ""
        }

        function test_roi_button_opens_the_reloaded_roi_window() {
            var page = makePage()
            page.roiWindow.setSize(64, 64)
            mouseClick(named(page, "roiButton"))
            verify(page.roiWindow.visible)
            compare(page.roiWindow.newRoiWidth, 2448)
            page.roiWindow.close()
        }
    }
}
