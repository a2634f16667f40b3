import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import BeamCentroidHistoryViewer 1.0
import BeamImageViewer 1.0
import "MeasureViews.js" as MeasureViews

// The "Position Plot" view: where the centroid has been, coloured by age,
// under the legend of its colour map.
Pane {
    id: root
    padding: 0

    property var beamUnitScale: 1.0
    property var beamMetricString: ""
    property int index: 0
    readonly property var profiler: index === 1 ? profiler1 : undefined
    property alias colormap: viewer.colormap
    property alias hoveredIndex: viewer.hoveredIndex
    property alias hoveredDataTime: viewer.hoveredDataTime
    signal graphMousePosChanged()
    signal graphHoverLeaved()

    function key() { return "BeamPositionHistoryPlot/" + index + "/positionColormapType" }
    function shown(value) { return MeasureViews.round2(value * beamUnitScale) }

    Connections {
        target: backend
        function onSettingsLoaded(name) {
            var stored = backend.GetConfigSettingsGUIValue(name, "int", root.key())
            colormapBox.currentIndex = colormapBox.indexOfValue(stored === undefined ? BeamImageViewer.COLORMAP_TURBO : stored)
        }
        function onSettingsSaved(name) { backend.AddConfigSettingsGUIKeyValue(name, root.key(), colormapBox.currentValue) }
    }

    Image {
        id: legend
        objectName: "legend"
        anchors.top: parent.top
        width: parent.width
        height: 20
        fillMode: Image.Stretch
        source: MeasureViews.legends[viewer.colormap] || ""
    }

    BeamCentroidHistoryViewer {
        id: viewer
        objectName: "positionViewer"
        readonly property real side: Math.min(root.width, root.height - legend.height)
        anchors.top: legend.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, side)
        height: Math.max(0, side)
        model: root.profiler === undefined ? null : root.profiler.model
        beamSensorWidth: root.profiler === undefined ? 0 : root.profiler.beamSensorWidth
        beamSensorHeight: root.profiler === undefined ? 0 : root.profiler.beamSensorHeight
        background: "#1b1b1f"
        primary: "#e4e2e6"
        colormap: BeamImageViewer.COLORMAP_TURBO
        // The viewer's own hover events: an area above it that took them
        // would leave the viewer without its hovered point.
        property bool pointerInside: false
        onMousePosChanged: { pointerInside = true; root.graphMousePosChanged() }
        onHoverLeaved: { pointerInside = false; root.graphHoverLeaved() }

        Rectangle {
            objectName: "crosshairX"
            width: 2
            height: parent.height
            x: viewer.hoveredPosition.x
            visible: viewer.hoveredPosition.x >= 0
            color: viewer.primary
        }
        Rectangle {
            objectName: "crosshairY"
            height: 2
            width: parent.width
            y: viewer.hoveredPosition.y
            visible: viewer.hoveredPosition.y >= 0
            color: viewer.primary
        }

        MouseArea {
            id: plotMouse
            objectName: "plotMouse"
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: optionMenu.popup()
            readonly property bool tipShown: viewer.pointerInside && root.profiler !== undefined && root.profiler.model.count > 0
        }

        HoverReadout {
            objectName: "hoverReadout"
            viewer: viewer
            shown: plotMouse.tipShown
            text: viewer.hoveredDataTime.toLocaleString() + "\n"
                + "𝑥: " + root.shown(viewer.hoveredDataX) + root.beamMetricString + "\n"
                + "𝑦: " + root.shown(viewer.hoveredDataY) + root.beamMetricString
        }
    }

    Rectangle {
        objectName: "viewportIndicator"
        x: 8
        y: 28
        width: root.width * 0.2
        height: width
        color: Style.surfaceVariant
        opacity: 0.5
        visible: MeasureViews.zoomed(viewer.viewportX, viewer.viewportY, viewer.viewportWidth, viewer.viewportHeight,
                                     viewer.imageWidth, viewer.imageHeight)
        Rectangle {
            readonly property real w: Math.max(1, viewer.imageWidth)
            readonly property real h: Math.max(1, viewer.imageHeight)
            color: Style.foreSurfaceVariant
            x: parent.width * viewer.viewportX / w
            y: parent.height * viewer.viewportY / h
            width: parent.width * viewer.viewportWidth / w
            height: parent.height * viewer.viewportHeight / h
        }
    }

    CustomMenu {
        id: optionMenu
        objectName: "optionMenu"
        RowLayout {
            Label { text: "Color Map" }
            ComboBox {
                id: colormapBox
                objectName: "colormapBox"
                textRole: "text"
                valueRole: "value"
                model: MeasureViews.colormapNames.map(function (name, value) { return { value: value, text: name } })
                currentIndex: BeamImageViewer.COLORMAP_TURBO
                onCurrentValueChanged: if (currentValue !== undefined) viewer.colormap = currentValue
            }
        }
    }
}
