import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The noise-reduction and profiling pages against a recording `backend`, a
// fake camera and a fake profiler.
Item {
    id: stage
    width: 600
    height: 1600

    TestCase {
        id: test
        name: "AnalysisOptions"
        when: windowShown

        FakeCamera { id: camera }
        FakeProfiler { id: profiler }

        Component {
            id: noiseComponent
            NoiseReductionOptions { width: 600; height: 1600 }
        }
        Component {
            id: profilingComponent
            ProfilingOptions { width: 600; height: 1600 }
        }

        function init() {
            contract.publish("cam1", camera)
            contract.publish("profiler1", profiler)
            camera.binning = 1
            profiler.clipLevel = 0.5
            profiler.averageCount = 1
            profiler.backgroundRemovalEnabled = false
            fakeBackend.fakeReset()
            fakeBackend.realMetric = false
        }

        function makePage(component) {
            var p = createTemporaryObject(component, stage)
            verify(p !== null)
            waitForRendering(p)
            return p
        }

        function named(page, name) {
            var item = Probe.findNamed(page, name)
            verify(item !== null, name)
            return item
        }

        function typeInto(spinBox, text) {
            spinBox.forceActiveFocus()
            spinBox.contentItem.selectAll()
            for (var i = 0; i < text.length; ++i)
                keyClick(text[i])
            keyClick(Qt.Key_Return)
        }

        function test_fake_profiler_matches() {
            compare(contract.foreign(profiler, "BeamImageProfiler"), [])
            compare(contract.foreign(profiler.model, "BeamDataModel"), [])
        }

        function test_clip_level_typed() {
            var page = makePage(profilingComponent)
            typeInto(named(named(page, "clipLevel"), "percentSpinBox"), "13.5")
            compare(profiler.clipLevel, 0.135)
        }

        function test_average_note_data() {
            return [
                { tag: "one", count: 1, note: "* The measured profile is output immediately." },
                { tag: "three", count: 3,
                  note: "* The average of 3 consecutive profiles becomes the final profile data, including error." }
            ]
        }
        function test_average_note(d) {
            profiler.averageCount = d.count
            var page = makePage(profilingComponent)
            compare(named(page, "averageNote").text, d.note)
        }

        function test_background_removal_switch() {
            var page = makePage(noiseComponent)
            var offset = named(page, "backgroundOffset")
            verify(!named(offset, "percentSpinBox").enabled)
            verify(!named(offset, "percentSlider").enabled)
            var sw = named(page, "backgroundSwitch")
            verify(sw.enabled)
            mouseClick(sw)
            verify(profiler.backgroundRemovalEnabled)
            verify(named(offset, "percentSpinBox").enabled)
        }

        function test_scale_follows_real_metric() {
            camera.binning = 2
            var page = makePage(profilingComponent)
            verify(!named(page, "scaleBox").enabled)
            compare(named(page, "pixelSizeLabel").text, "6.9 𝜇𝑚")
            fakeBackend.realMetric = true
            verify(named(page, "scaleBox").enabled)
        }

        function test_reset_data() {
            return [
                { tag: "noise yes", page: noiseComponent, accept: true, calls: [["ResetNoiseReductionSettings"]],
                  text: "Are you sure you want to reset noise reduction settings?" },
                { tag: "noise cancel", page: noiseComponent, accept: false, calls: [],
                  text: "Are you sure you want to reset noise reduction settings?" },
                { tag: "profiling yes", page: profilingComponent, accept: true, calls: [["ResetProfilingSettings"]],
                  text: "Are you sure you want to reset profiling settings?" },
                { tag: "profiling cancel", page: profilingComponent, accept: false, calls: [],
                  text: "Are you sure you want to reset profiling settings?" }
            ]
        }
        function test_reset(d) {
            var page = makePage(d.page)
            mouseClick(named(page, "resetButton"))
            var dialog = page.resetConfirmation
            tryCompare(dialog, "opened", true)
            compare(dialog.text, d.text)
            if (d.accept)
                dialog.accept()
            else
                dialog.reject()
            compare(fakeBackend.calls, d.calls)
        }
    }
}
