import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The ROI and binning window as a real window on an X server (xvfb-run):
// a centred 1024 x 1024 pending ROI shows as a red outline in the middle of
// the sensor map; the screenshot is kept for a person to look at. Skipped
// off an X server (the offscreen run of the other pages).
TestCase {
    id: test
    name: "RoiWindowOnScreen"
    when: windowShown

    QtObject {
        id: camera
        property bool connected: true
        property double fpsMax: 65.4
        property int sensorWidth: 2448
        property int sensorHeight: 2048
        property double physicalPixelSize: 3.45
        property int binning: 1
        property int binningMin: 1
        property int binningMax: 4
        property int binningModeX: 0
        property int binningModeY: 0
        property int roiOffsetX: 0
        property int roiOffsetY: 0
        property int roiWidth: 2448
        property int roiHeight: 2048
        property int roiWidthMin: 64
        property int roiHeightMin: 64
        property int roiOffsetXIncrement: 4
        property int roiOffsetYIncrement: 2
        property int roiWidthIncrement: 8
        property int roiHeightIncrement: 8
        signal binningRangeChanged()
    }
    QtObject {
        id: profiler
        property var image: null
        property bool firstOrderMomentOnly: false
        property QtObject model: QtObject {
            property double centroidX: 0
            property double centroidY: 0
        }
    }

    TextMetrics { id: metrics }
    Component {
        id: windowComponent
        CameraSensorSetupWindow {}
    }

    function test_pending_roi_outline() {
        if (Qt.platform.pluginName !== "xcb")
            skip("needs an X server")
        contract.publish("cam1", camera)
        contract.publish("profiler1", profiler)
        var w = createTemporaryObject(windowComponent, test)
        w.reload()
        w.setSize(1024, 1024)
        w.show()
        tryVerify(function () { return w.active || w.visible }, 5000)
        var map = Probe.findNamed(w.contentItem, "sensorMap")
        waitForRendering(map)
        var path = contract.screenshotPath("roi_window.png")
        verify(contract.saveWindow(w, path))
        // Its title bar names it.
        var title = Probe.findNamed(w.contentItem, "titleLabel")
        verify(title !== null && title.visible)
        compare(title.text, "Change ROI & Pixel Binning")
        // The binning box shows its whole text.
        var binning = Probe.findNamed(w.contentItem, "binningBox")
        verify(binning.displayText.indexOf("Pixel Size: 3.45") >= 0, binning.displayText)
        metrics.font = binning.contentItem.font
        metrics.text = binning.displayText
        var field = binning.contentItem
        verify(metrics.advanceWidth + field.leftPadding + field.rightPadding <= field.width,
               metrics.advanceWidth + " > " + field.width)

        // The outline's left edge: 712 of 2448 sensor pixels across the map.
        var origin = map.mapToItem(null, 0, 0)
        var edgeX = Math.round(origin.x + 712 * map.width / 2448) + 1
        var midY = Math.round(origin.y + map.height / 2) + 20
        var red = Style.red
        var onEdge = contract.pixel(path, edgeX, midY)
        verify(Math.abs(onEdge.r - red.r) < 0.1 && Math.abs(onEdge.g - red.g) < 0.1, onEdge)
        var inside = contract.pixel(path, edgeX + 20, midY)
        verify(Math.abs(inside.r - red.r) > 0.1 || Math.abs(inside.g - red.g) > 0.1, inside)

        // A full-sensor outline's label stays clear of the live picture's
        // upper band, where its ruler names the unit ("unit:pixel").
        w.setSize(2448, 2048)
        var label = Probe.findNamed(w.contentItem, "pendingRoiLabel")
        var at = label.mapToItem(map, 0, 0)
        verify(at.y > 24, "ROI label at " + at.y)
        verify(at.y + label.height <= map.height, "ROI label below the map at " + at.y)
        waitForRendering(map)
        verify(contract.saveWindow(w, contract.screenshotPath("roi_window_full.png")))
    }
}
