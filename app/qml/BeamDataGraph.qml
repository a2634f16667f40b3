import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import QtQuick.Window 2.15
import BeamDataGraphViewer 1.0
import BeamDataModel 1.0
import "MeasureViews.js" as MeasureViews

// The "Data Plot" view: one measured value over time, its current or hovered
// value, the value range along the left edge and the zoomed part below.
Pane {
    id: root
    padding: 0

    property alias hoveredIndex: viewer.hoveredIndex
    property alias hoveredDataTime: viewer.hoveredDataTime
    property alias dataIndex: selector.currentValue
    property var beamUnitScale: 1.0
    property var metricString: ""
    property int lastLoadedDataIndex: 0
    property int index: 0
    readonly property var profiler: index === 1 ? profiler1 : undefined
    property bool loading: true
    signal graphMousePosChanged()
    signal graphHoverLeaved()

    function key() { return "BeamDataGraph/" + index + "/dataIndex" }

    function loadData(dataIndex) {
        lastLoadedDataIndex = dataIndex
        viewer.LoadData(dataIndex)
        var at = selector.indexOfValue(dataIndex)
        if (at >= 0)
            selector.currentIndex = at
        refreshMetric()
    }

    function refreshMetric() {
        var unit = MeasureViews.graphUnit(lastLoadedDataIndex, backend.realMetric,
                                          cam1.physicalPixelSize * cam1.binning * backend.pixelScale,
                                          backend.ellipseMetricToDegree)
        if (unit === null)
            return
        beamUnitScale = unit.scale
        metricString = unit.metric
    }

    function shown(value) { return MeasureViews.round2(value * beamUnitScale) }

    Connections {
        target: backend
        function onSettingsLoaded(name) {
            var stored = backend.GetConfigSettingsGUIValue(name, "int", root.key())
            var wanted = stored !== undefined ? stored
                : (root.profiler !== undefined && root.profiler.firstOrderMomentOnly ? BeamDataModel.INDEX_PEAK
                                                                                      : BeamDataModel.INDEX_POWER)
            var before = selector.currentValue
            var at = selector.indexOfValue(wanted)
            if (at >= 0)
                selector.currentIndex = at
            if (selector.currentValue === before)
                root.loadData(selector.currentValue)
        }
        function onSettingsSaved(name) { backend.AddConfigSettingsGUIKeyValue(name, root.key(), selector.currentValue) }
        function onRealMetricChanged() { root.refreshMetric() }
        function onPixelScaleChanged() { root.refreshMetric() }
        function onEllipseMetricToDegreeChanged() { root.refreshMetric() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            ComboBox {
                id: selector
                objectName: "metricSelector"
                Layout.minimumWidth: 220
                textRole: "text"
                valueRole: "value"
                model: MeasureViews.graphEntries(root.profiler !== undefined && root.profiler.firstOrderMomentOnly)
                onCurrentValueChanged: {
                    if (currentValue !== undefined && currentValue !== root.lastLoadedDataIndex)
                        root.loadData(currentValue)
                }
            }
            Item { Layout.fillWidth: true }
            Label { text: "value:" }
            Label {
                id: readout
                objectName: "readout"
                horizontalAlignment: Text.AlignHCenter
                Layout.preferredWidth: readoutMetrics.width
                text: root.shown(viewer.hoveredIndex < 0 ? MeasureViews.graphCurrent(root.lastLoadedDataIndex, root.profiler === undefined ? {} : root.profiler.model)
                                                         : viewer.hoveredData)
                // In the readout's own font, so that the widest value fits.
                TextMetrics { id: readoutMetrics; font: readout.font; text: "-999999.99" }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ColumnLayout {
                objectName: "labels"
                Layout.fillHeight: true
                Repeater {
                    // No range to label on an empty plot: five empty lines.
                    model: viewer.hasPoints ? MeasureViews.graphLabels(viewer.dataMin, viewer.dataMax, root.beamUnitScale)
                                            : ["", "", "", "", ""]
                    Label {
                        Layout.fillHeight: true
                        verticalAlignment: index === 0 ? Text.AlignTop : (index === 4 ? Text.AlignBottom : Text.AlignVCenter)
                        text: modelData
                    }
                }
            }

            BeamDataGraphViewer {
                id: viewer
                objectName: "dataGraphViewer"
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: root.profiler === undefined ? null : root.profiler.model
                background: Style.background
                primary: Style.foreBackground
                plotColor: Style.primary
                // The viewer's own hover events: an area above it that took
                // them would leave the viewer without its hovered point.
                property bool pointerInside: false
                onMousePosChanged: { pointerInside = true; root.graphMousePosChanged() }
                onHoverLeaved: { pointerInside = false; root.graphHoverLeaved() }
                onLoadingStarted: { opacity = 0.5; root.loading = true }
                onLoadingFinished: { opacity = 1.0; root.loading = false }

                Rectangle {
                    objectName: "hoverMarker"
                    width: 2
                    height: parent.height
                    x: viewer.hoveredPosition
                    color: viewer.primary
                    visible: viewer.hoveredPosition >= 0
                }

                MouseArea {
                    objectName: "graphMouse"
                    anchors.fill: parent
                    acceptedButtons: Qt.RightButton
                }

                HoverReadout {
                    objectName: "hoverReadout"
                    viewer: viewer
                    shown: viewer.pointerInside && viewer.hoveredIndex > -1
                    text: viewer.hoveredDataTime.toLocaleString() + "\n" + "value: "
                        + root.shown(viewer.hoveredData) + root.metricString
                }
            }
        }

        ViewportStrip {
            Layout.fillWidth: true
            viewer: viewer
        }
    }

    BusyIndicator {
        objectName: "busy"
        anchors.centerIn: parent
        // Spinning only while shown: a hidden indicator that runs still
        // repaints the window on every frame.
        running: root.loading
        visible: root.loading
        width: Math.min(root.Window.width, root.Window.height) * 0.1
        height: width
    }
}
