import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The visualization page against a fake image view (its options and
// resetOptions) and a fake profiler.
Item {
    id: stage
    width: 600
    height: 1400

    TestCase {
        id: test
        name: "VisualizationOptions"
        when: windowShown

        FakeProfiler { id: profiler }

        QtObject {
            id: fakeImaging

            property int colormapIndex: 2
            property bool highlightIntensityLimitsVisible: true
            property bool centroidVisible: true
            property bool peakVisible: false
            property bool ipVisible: true
            property bool diameterVisible: true
            property int diameterTypeIndex: 0
            property bool intensityVisible: false
            property bool pixelUnitVisible: true
            property int fakeResets: 0

            function resetOptions() {
                fakeResets += 1
            }
        }

        Component {
            id: pageComponent
            VisualizationOptions { width: 600; height: 1400; imaging: fakeImaging }
        }

        function init() {
            contract.publish("profiler1", profiler)
            profiler.firstOrderMomentOnly = false
            fakeImaging.fakeResets = 0
        }

        function makePage() {
            var p = createTemporaryObject(pageComponent, stage)
            verify(p !== null)
            waitForRendering(p)
            return p
        }

        function named(item, name) {
            var found = Probe.findNamed(item, name)
            verify(found !== null, name)
            return found
        }

        function test_boxes_mirror_the_view_both_ways_data() {
            return [
                { tag: "centroid", box: "centroidBox", property: "centroidVisible" },
                { tag: "peak", box: "peakBox", property: "peakVisible" },
                { tag: "target", box: "ipBox", property: "ipVisible" },
                { tag: "unit", box: "pixelUnitBox", property: "pixelUnitVisible" },
                { tag: "limits", box: "highlightBox", property: "highlightIntensityLimitsVisible" },
                { tag: "intensity", box: "intensityBox", property: "intensityVisible" }
            ]
        }
        function test_boxes_mirror_the_view_both_ways(d) {
            var page = makePage()
            var box = named(page, d.box)
            var before = fakeImaging[d.property]
            compare(box.checked, before)
            mouseClick(box)
            compare(fakeImaging[d.property], !before)
            fakeImaging[d.property] = before
            compare(box.checked, before)
            compare(named(page, "imagingOptions")[d.property], before)
        }

        function test_selectors() {
            var page = makePage()
            var colormap = named(page, "colormapBox")
            compare(colormap.displayText, "Turbo")
            colormap.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(fakeImaging.colormapIndex, 3)
            fakeImaging.colormapIndex = 2
            compare(colormap.currentIndex, 2)
        }

        function test_first_order_moment_rules() {
            var page = makePage()
            profiler.firstOrderMomentOnly = true
            verify(!named(page, "diameterBox").enabled)
            verify(!named(page, "intensityBox").enabled)
            verify(named(page, "centroidBox").enabled)
            var options = named(page, "imagingOptions")
            options.alwaysFirstOrderMoment = true
            verify(!named(page, "diameterBox").parent.parent.visible)
            verify(named(page, "peakBox").visible)
        }

        function test_reset_data() {
            return [{ tag: "yes", accept: true, resets: 1 }, { tag: "cancel", accept: false, resets: 0 }]
        }
        function test_reset(d) {
            var page = makePage()
            mouseClick(named(page, "resetButton"))
            var dialog = page.resetConfirmation
            tryCompare(dialog, "opened", true)
            compare(dialog.text, "Are you sure you want to reset visualization settings?")
            if (d.accept)
                dialog.accept()
            else
                dialog.reject()
            compare(fakeImaging.fakeResets, d.resets)
        }
    }
}
