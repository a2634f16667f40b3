import QtQuick 2.15
import QtTest 1.2
import BeamDataModel 1.0
import "qrc:/"

// The five views side by side on one streaming result, as a person sees them;
// with VIEWS_SCREENSHOT set (under a real X server) the picture is saved.
TestCase {
    id: testCase
    name: "ViewsTogether"
    when: windowShown
    width: 1500
    height: 800
    visible: true

    Item {
        id: grid
        anchors.fill: parent
        BeamImaging { id: imaging; index: 1; x: 0; y: 0; width: 500; height: 400 }
        BeamCumulativeProfiledData { id: sheet; index: 1; x: 500; y: 0; width: 500; height: 800 }
        BeamPositionHistoryPlot { index: 1; x: 1000; y: 0; width: 500; height: 400 }
        BeamDataGraph { index: 1; x: 0; y: 400; width: 500; height: 400 }
        BeamErrorGraph { index: 1; x: 1000; y: 400; width: 500; height: 400 }
    }

    function test_streaming_result() {
        cam1.connected = true
        cam1.isStreaming = true
        cam1.exposure = 1234.4
        cam1.gain = 2
        profiler1.realFps = 30
        probe.resetModel()
        for (var i = 0; i < 20; ++i) {
            var values = []
            for (var k = 0; k < 32; ++k)
                values.push(k + i * 0.1)
            values[BeamDataModel.INDEX_CENTROID_X] = 40 * Math.cos(i / 3)
            values[BeamDataModel.INDEX_CENTROID_Y] = 40 * Math.sin(i / 3)
            values[BeamDataModel.INDEX_ERROR_X] = Math.cos(i / 2)
            values[BeamDataModel.INDEX_ERROR_Y] = Math.sin(i / 2)
            values[BeamDataModel.INDEX_POWER] = 1000 + 50 * Math.sin(i)
            verify(probe.appendResult(Date.now() - 100 * (20 - i), values))
        }
        backend.settingsLoaded("default")
        tryCompare(findChild(sheet, "count"), "text", "20")
        compare(findChild(imaging, "exposure").text, "EXP 1234μs")
        waitForRendering(grid, 2000)
        wait(300)  // the painted viewers repaint on their 33 ms timers
        var path = probe.screenshotPath()
        if (path === "")
            return
        var saved = false
        grid.grabToImage(function(result) { saved = result.saveToFile(path) })
        tryVerify(function() { return saved }, 5000)
    }
}
