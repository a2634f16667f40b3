import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import BeamErrorGraphViewer 1.0
import "MeasureViews.js" as MeasureViews

// The "Error Plot" view: the beam's distance from the target over time, as
// one absolute series or signed per axis, with its read-outs and scale.
Pane {
    id: root
    padding: 0

    property var beamUnitScale: 1.0
    property var beamMetricString: ""
    property alias errorPolicyIndex: viewer.type
    property int index: 0
    readonly property var profiler: index === 1 ? profiler1 : undefined
    property alias hoveredIndex: viewer.hoveredIndex
    property alias hoveredDataTime: viewer.hoveredDataTime
    signal graphMousePosChanged()
    signal graphHoverLeaved()

    function key(name) { return "BeamErrorGraph/" + index + "/" + name }
    function shown(value) { return MeasureViews.round2(value * beamUnitScale) }
    // No range to label on an empty plot: as many empty lines.
    readonly property var labels: viewer.hasPoints
        ? MeasureViews.errorLabels(viewer.type, viewer.dataMax, beamUnitScale)
        : MeasureViews.errorLabels(viewer.type, 0, 1).map(function () { return "" })

    Connections {
        target: backend
        function onSettingsLoaded(name) {
            var type = backend.GetConfigSettingsGUIValue(name, "int", root.key("errorGraphType"))
            var error = backend.GetConfigSettingsGUIValue(name, "int", root.key("errorType"))
            graphTypeBox.currentIndex = type === undefined ? BeamErrorGraphViewer.ERRORGRAPH_ABSOLUTE : type
            errorTypeBox.currentIndex = error === undefined ? BeamErrorGraphViewer.ERRORTYPE_CENTROID : error
        }
        function onSettingsSaved(name) {
            backend.AddConfigSettingsGUIKeyValue(name, root.key("errorGraphType"), graphTypeBox.currentIndex)
            backend.AddConfigSettingsGUIKeyValue(name, root.key("errorType"), errorTypeBox.currentIndex)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                id: errorTypeBox
                objectName: "errorTypeBox"
                Layout.minimumWidth: 180
                model: ["Centroid Error", "Peak Error"]
                currentIndex: viewer.errorType
                onCurrentIndexChanged: {
                    console.debug("errorTypeComboBox onCurrentIndexChanged - " + currentIndex)
                    viewer.errorType = currentIndex
                }
            }
            Item { Layout.fillWidth: true }
            Label { text: "𝑑𝑥:"; color: viewer.xColor }
            Label {
                id: dxReadout
                objectName: "dxReadout"
                Layout.preferredWidth: readoutMetrics.width
                text: root.shown(viewer.hoveredIndex < 0 ? (root.profiler === undefined ? 0 : root.profiler.model.errorX)
                                                         : viewer.hoveredDataX)
                // In the readout's own font, so that the widest value fits.
                TextMetrics { id: readoutMetrics; font: dxReadout.font; text: "-9999.99" }
            }
            Label { text: "𝑑𝑦:"; color: viewer.yColor }
            Label {
                objectName: "dyReadout"
                Layout.preferredWidth: readoutMetrics.width
                text: root.shown(viewer.hoveredIndex < 0 ? (root.profiler === undefined ? 0 : root.profiler.model.errorY)
                                                         : viewer.hoveredDataY)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // At least 50 wide, and as wide as its longest label ("+168.61").
            TextMetrics {
                id: labelMetrics
                font: root.font
                text: root.labels.reduce(function(a, b) { return b.length > a.length ? b : a }, "")
            }
            ColumnLayout {
                objectName: "labels"
                readonly property real fitWidth: Math.max(50, Math.ceil(labelMetrics.advanceWidth) + 2)
                Layout.preferredWidth: fitWidth
                Layout.maximumWidth: fitWidth
                Layout.fillHeight: true
                spacing: 0
                Repeater {
                    model: root.labels
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: modelData !== ""
                        Layout.preferredHeight: modelData === "" ? 1 : -1
                        Rectangle {
                            visible: modelData === ""
                            anchors.fill: parent
                            color: Style.foreBackground
                        }
                        Label {
                            visible: modelData !== ""
                            anchors.fill: parent
                            verticalAlignment: Text.AlignVCenter
                            text: modelData
                        }
                    }
                }
            }

            BeamErrorGraphViewer {
                id: viewer
                objectName: "errorGraphViewer"
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: root.profiler === undefined ? null : root.profiler.model
                type: BeamErrorGraphViewer.ERRORGRAPH_ABSOLUTE
                background: Style.background
                primary: Style.foreBackground
                xColor: Style.red
                yColor: Style.blue
                // The viewer's own hover events: an area above it that took
                // them would leave the viewer without its hovered point.
                property bool pointerInside: false
                onMousePosChanged: { pointerInside = true; root.graphMousePosChanged() }
                onHoverLeaved: { pointerInside = false; root.graphHoverLeaved() }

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
                    onClicked: optionMenu.popup()
                }

                HoverReadout {
                    objectName: "hoverReadout"
                    viewer: viewer
                    shown: viewer.pointerInside && viewer.hoveredIndex > -1
                    text: viewer.hoveredDataTime.toLocaleString() + "\n"
                        + "𝑑𝑥: " + root.shown(viewer.hoveredDataX) + root.beamMetricString + "\n"
                        + "𝑑𝑦: " + root.shown(viewer.hoveredDataY) + root.beamMetricString
                }
            }
        }

        ViewportStrip {
            Layout.fillWidth: true
            viewer: viewer
        }
    }

    CustomMenu {
        id: optionMenu
        objectName: "optionMenu"
        RowLayout {
            Label { text: "Graph Type" }
            ComboBox {
                id: graphTypeBox
                objectName: "graphTypeBox"
                model: ["Absolute", "Signed One Axis", "Signed Two Axes"]
                onCurrentIndexChanged: viewer.type = currentIndex
            }
        }
    }
}
