import QtQuick 2.15
import QtTest 1.2
import BeamDataModel 1.0
import BeamErrorGraphViewer 1.0
import "qrc:/"

// The data and error graph views against the fakes and a real data model:
// the selection from the settings, the units, the read-outs and the labels.
TestCase {
    id: testCase
    name: "GraphViews"
    when: windowShown
    width: 700
    height: 400
    visible: true

    Component { id: dataComponent; BeamDataGraph { index: 1; width: 700; height: 400 } }
    Component { id: errorComponent; BeamErrorGraph { index: 1; width: 700; height: 400 } }

    function init() {
        backend.clearCalls()
        backend.realMetric = false
        backend.ellipseMetricToDegree = false
        backend.pixelScale = 1.0
        cam1.physicalPixelSize = 3.45
        cam1.binning = 1
        profiler1.firstOrderMomentOnly = false
        probe.resetModel()
        backend.setAnswer("GUI/BeamDataGraph/1/dataIndex", undefined)
        backend.setAnswer("GUI/BeamErrorGraph/1/errorGraphType", undefined)
        backend.setAnswer("GUI/BeamErrorGraph/1/errorType", undefined)
    }

    function labelTexts(view) {
        var column = findChild(view, "labels")
        var texts = []
        for (var i = 0; i < column.children.length; ++i) {
            var c = column.children[i]
            if (c.text !== undefined)
                texts.push(c.text)
            else if (c.children.length === 2)
                texts.push(c.children[1].text)
        }
        return texts
    }

    function test_data_graph_default_metric_data() {
        return [{ tag: "all moments", only: false, want: BeamDataModel.INDEX_POWER },
                { tag: "first-order moments only", only: true, want: BeamDataModel.INDEX_PEAK }]
    }
    function test_data_graph_default_metric(row) {
        profiler1.firstOrderMomentOnly = row.only
        var view = createTemporaryObject(dataComponent, testCase)
        var viewer = findChild(view, "dataGraphViewer")
        var loads = createTemporaryObject(signalSpyComponent, testCase, { target: viewer, signalName: "loadingStarted" })
        backend.settingsLoaded("default")
        compare(view.dataIndex, row.want)
        compare(view.lastLoadedDataIndex, row.want)
        var after = loads.count
        backend.settingsLoaded("default")
        compare(loads.count, after + 1)  // the same settings again reload the series
        backend.clearCalls()
        backend.settingsSaved("default")
        compare(backend.callsOf("AddConfigSettingsGUIKeyValue"), [["default", "BeamDataGraph/1/dataIndex", row.want]])
    }

    Component { id: signalSpyComponent; SignalSpy {} }

    function test_data_graph_units_data() {
        return [
            { tag: "length px", at: BeamDataModel.INDEX_DIAMETER, real: false, deg: false, scale: 1.0, metric: " 𝑝𝑥𝑙" },
            { tag: "length um", at: BeamDataModel.INDEX_DIAMETER, real: true, deg: false, scale: 3.45 * 2 * 1.5, metric: " 𝜇𝑚" },
            { tag: "area um", at: BeamDataModel.INDEX_CROSS_SECTIONAL_AREA, real: true, deg: false,
              scale: (3.45 * 2 * 1.5) * (3.45 * 2 * 1.5), metric: " 𝜇𝑚²" },
            { tag: "angle", at: BeamDataModel.INDEX_ELLIPSE, real: true, deg: true, scale: 57.295779513082321, metric: "°" },
            { tag: "plain", at: BeamDataModel.INDEX_POWER, real: true, deg: true, scale: 1.0, metric: "" }
        ]
    }
    function test_data_graph_units(row) {
        var view = createTemporaryObject(dataComponent, testCase)
        cam1.binning = 2
        backend.pixelScale = 1.5
        backend.realMetric = row.real
        backend.ellipseMetricToDegree = row.deg
        view.loadData(row.at)
        compare(view.dataIndex, row.at)
        compare(view.beamUnitScale, row.scale)
        compare(view.metricString, row.metric)
    }

    // An empty plot labels nothing (not "0" down its axis); its first point
    // brings the labels.
    function test_empty_graphs_label_nothing_data() {
        return [{ tag: "data", component: dataComponent }, { tag: "error", component: errorComponent }]
    }
    function test_empty_graphs_label_nothing(row) {
        var view = createTemporaryObject(row.component, testCase)
        if (row.tag === "data")
            view.loadData(BeamDataModel.INDEX_POWER)
        var viewer = findChild(view, row.tag === "data" ? "dataGraphViewer" : "errorGraphViewer")
        verify(viewer !== null)
        waitForRendering(view)
        var texts = labelTexts(view)
        verify(texts.length > 0)
        for (var i = 0; i < texts.length; ++i)
            compare(texts[i], "", "label " + i + " of " + texts)
        var values = []
        for (var k = 0; k < 32; ++k)
            values.push(0)
        values[BeamDataModel.INDEX_POWER] = 7.5
        values[BeamDataModel.INDEX_ERROR_X] = 3
        values[BeamDataModel.INDEX_ERROR_Y] = -2
        verify(probe.appendResult(Date.now() - 200, values))
        verify(probe.appendResult(Date.now() - 100, values))
        tryVerify(function() { return viewer.hasPoints }, 5000)
        tryVerify(function() { return labelTexts(view).some(function(t) { return t !== "" }) }, 5000)
    }

    function test_data_graph_read_out_and_labels() {
        var view = createTemporaryObject(dataComponent, testCase)
        var values = []
        for (var i = 0; i < 32; ++i)
            values.push(0)
        values[BeamDataModel.INDEX_POWER] = 2.5
        verify(probe.appendResult(Date.now() - 200, values))
        values[BeamDataModel.INDEX_POWER] = 12.5
        verify(probe.appendResult(Date.now() - 100, values))
        var viewer = findChild(view, "dataGraphViewer")
        mouseMove(view, 5, 5)  // over the header: nothing hovered
        viewer.hoveredIndex = -1
        view.loadData(BeamDataModel.INDEX_CLIP_LEVEL)
        compare(findChild(view, "readout").text, "-1")
        view.loadData(BeamDataModel.INDEX_POWER)
        tryCompare(findChild(view, "readout"), "text", "12.5")
        // The range is read from the viewer while its change notice may still be queued
        // for the GUI thread: wait until the labels have followed it.
        function wantedLabels() {
            var max = viewer.dataMax, min = viewer.dataMin
            return [max, min + (max - min) * 0.75, min + (max - min) * 0.5, min + (max - min) * 0.25, min].map(
                function(v) { return String(Math.round(v * 100) / 100) })
        }
        tryVerify(function() {
            return viewer.dataMax > viewer.dataMin && String(labelTexts(view)) === String(wantedLabels())
        }, 5000)
        compare(labelTexts(view), wantedLabels())

        // The pointer over the plot reaches the viewer through the menu's area.
        waitForRendering(viewer)
        for (var x = viewer.width - 2; x > 0 && viewer.hoveredIndex < 0; x -= 20)
            mouseMove(viewer, x, viewer.height / 2)
        verify(viewer.hoveredIndex > -1)
        verify(findChild(view, "hoverMarker").visible)
    }

    function test_error_graph_defaults_read_outs_and_labels() {
        var view = createTemporaryObject(errorComponent, testCase)
        backend.settingsLoaded("default")
        compare(view.errorPolicyIndex, BeamErrorGraphViewer.ERRORGRAPH_ABSOLUTE)
        var viewer = findChild(view, "errorGraphViewer")
        compare(viewer.errorType, BeamErrorGraphViewer.ERRORTYPE_CENTROID)

        var values = []
        for (var i = 0; i < 32; ++i)
            values.push(0)
        values[BeamDataModel.INDEX_ERROR_X] = 1.234
        values[BeamDataModel.INDEX_ERROR_Y] = -2.5
        values[BeamDataModel.INDEX_PEAK_ERROR_X] = 9
        verify(probe.appendResult(Date.now(), values))
        backend.setAnswer("GUI/BeamErrorGraph/1/errorType", BeamErrorGraphViewer.ERRORTYPE_PEAK)
        backend.setAnswer("GUI/BeamErrorGraph/1/errorGraphType", BeamErrorGraphViewer.ERRORGRAPH_SIGNED_TWO_AXES)
        backend.settingsLoaded("default")
        compare(viewer.errorType, BeamErrorGraphViewer.ERRORTYPE_PEAK)
        tryCompare(findChild(view, "dxReadout"), "text", "1.23")  // still the centroid error
        compare(findChild(view, "dyReadout").text, "-2.5")
        compare(view.errorPolicyIndex, BeamErrorGraphViewer.ERRORGRAPH_SIGNED_TWO_AXES)
        // The labels follow the viewer's range once it has read the peak series (its largest
        // error is 9); a range of the centroid series may still be shown until then.
        tryVerify(function() { return Math.round(viewer.dataMax * 100) / 100 === 9 }, 5000)
        var m = "9"
        tryCompare(view, "labels", ["+" + m, "𝑑𝑥 0", "-" + m, "", "+" + m, "𝑑𝑦 0", "-" + m])
        compare(labelTexts(view), view.labels)
        view.errorPolicyIndex = BeamErrorGraphViewer.ERRORGRAPH_ABSOLUTE
        tryVerify(function() { return String(labelTexts(view)) === String(["+" + m, "0", "+" + m]) }, 5000)
        compare(labelTexts(view), ["+" + m, "0", "+" + m])
        backend.clearCalls()
        backend.settingsSaved("default")
        compare(backend.callsOf("AddConfigSettingsGUIKeyValue"),
                [["default", "BeamErrorGraph/1/errorGraphType", 2], ["default", "BeamErrorGraph/1/errorType", 1]])
    }

    // The widest values are shown whole: the read-outs in their own font and
    // the error plot's axis labels in a column as wide as its widest label.
    function test_wide_values_are_shown_whole() {
        var values = []
        for (var i = 0; i < 32; ++i)
            values.push(0)
        values[BeamDataModel.INDEX_POWER] = 126562.16
        values[BeamDataModel.INDEX_ERROR_X] = 168.61
        values[BeamDataModel.INDEX_ERROR_Y] = -20
        verify(probe.appendResult(Date.now(), values))
        function whole(item) { return item.implicitWidth <= item.width + 0.5 }

        var data = createTemporaryObject(dataComponent, testCase)
        data.loadData(BeamDataModel.INDEX_POWER)
        var readout = findChild(data, "readout")
        tryCompare(readout, "text", "126562.16")
        verify(whole(readout), readout.implicitWidth + " > " + readout.width)

        var error = createTemporaryObject(errorComponent, testCase)
        backend.settingsLoaded("default")
        var viewer = findChild(error, "errorGraphViewer")
        tryVerify(function() { return Math.round(viewer.dataMax * 100) / 100 === 168.61 }, 5000)
        tryVerify(function() { return labelTexts(error).indexOf("+168.61") >= 0 }, 5000)
        var dx = findChild(error, "dxReadout")
        compare(dx.text, "168.61")
        verify(whole(dx), dx.implicitWidth + " > " + dx.width)
        // Checked once the layout has followed the new labels.
        var column = findChild(error, "labels")
        function cut() {
            for (var k = 0; k < column.children.length; ++k) {
                var c = column.children[k]
                if (c.children.length === 2 && c.children[1].text !== "" && !whole(c.children[1]))
                    return c.children[1].text + ": " + c.children[1].implicitWidth + " > " + c.children[1].width
            }
            return ""
        }
        tryVerify(function() { return cut() === "" }, 5000, cut())
    }

    function test_right_click_opens_only_the_error_graph_menu() {
        var error = createTemporaryObject(errorComponent, testCase)
        var menu = findChild(error, "optionMenu")
        verify(!menu.visible)
        waitForRendering(error)
        var area = findChild(error, "graphMouse")
        mouseClick(area, 50, 50, Qt.RightButton)
        tryVerify(function() { return menu.visible })
        menu.close()
        error.destroy()
        var data = createTemporaryObject(dataComponent, testCase)
        waitForRendering(data)
        mouseClick(findChild(data, "graphMouse"), 50, 50, Qt.RightButton)
        compare(findChild(data, "optionMenu"), null)  // the data graph has no menu to open
    }
}
