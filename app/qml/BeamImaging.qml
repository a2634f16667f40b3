import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import BeamImageViewer 1.0

// The "Image" view: the live beam of its channel in false colour, the camera's
// state above it and the overlay options in the viewer's context menu.
Pane {
    id: root
    padding: 0

    property real beamUnitScale: 1.0
    property int index: 0
    readonly property var profiler: index === 1 ? profiler1 : undefined
    readonly property var cam: index === 1 ? cam1 : undefined
    property bool pendingViewportResetAfterBinning: false
    property bool optimizingBrightness: false

    property alias centroidVisible: centroidBox.checked
    property alias peakVisible: peakBox.checked
    property alias ipVisible: ipBox.checked
    property alias diameterVisible: diameterBox.checked
    property alias intensityVisible: intensityBox.checked
    property alias pixelUnitVisible: pixelUnitBox.checked
    property alias highlightIntensityLimitsVisible: highlightBox.checked
    property alias colormapIndex: colormapBox.currentIndex
    property alias diameterTypeIndex: diameterTypeBox.currentIndex
    property alias clipLevelSlider: clipSlider

    readonly property bool connected: cam !== undefined && cam.connected
    readonly property bool streaming: connected && cam.isStreaming
    // The newest beam reaches past the frame's edge (its 3 × D4σ integration area).
    readonly property bool beamClipped: streaming && profiler !== undefined && profiler.beamClipped

    function key(name) { return "BeamImaging/" + index + "/" + name }

    function resetOptions() {
        centroidBox.checked = true
        peakBox.checked = true
        ipBox.checked = true
        pixelUnitBox.checked = true
        highlightBox.checked = true
        colormapBox.currentIndex = BeamImageViewer.COLORMAP_TURBO
        diameterBox.checked = true
        diameterTypeBox.currentIndex = BeamImageViewer.DIAMETER_D4SIG
        intensityBox.checked = true
    }

    function resetBeamViewerViewportToFull() {
        if (viewer.imageWidth <= 0 || viewer.imageHeight <= 0)
            return false
        viewer.SetViewport(Qt.point(0, 0), Qt.size(viewer.imageWidth, viewer.imageHeight))
        return true
    }

    Connections {
        target: backend
        function onStartExposureOptimization() { root.optimizingBrightness = true }
        function onEndExposureOptimization() { root.optimizingBrightness = false }
        function onSettingsLoaded(name) {
            var value = function (type, key) { return backend.GetConfigSettingsGUIValue(name, type, root.key(key)) }
            if (value("bool", "centroidVisible") === undefined) {
                root.resetOptions()
                return
            }
            centroidBox.checked = value("bool", "centroidVisible")
            peakBox.checked = value("bool", "peakVisible")
            ipBox.checked = value("bool", "ipVisible")
            pixelUnitBox.checked = value("bool", "pixelUnitVisible")
            colormapBox.currentIndex = value("int", "colormaptype")
            highlightBox.checked = value("bool", "highlightIntensityLimitsVisible")
            diameterBox.checked = value("bool", "diameterVisible")
            diameterTypeBox.currentIndex = value("int", "diameterType")
            intensityBox.checked = value("bool", "intensityVisible")
        }
        function onSettingsSaved(name) {
            var store = function (key, v) { backend.AddConfigSettingsGUIKeyValue(name, root.key(key), v) }
            store("centroidVisible", centroidBox.checked)
            store("peakVisible", peakBox.checked)
            store("ipVisible", ipBox.checked)
            store("pixelUnitVisible", pixelUnitBox.checked)
            store("colormaptype", colormapBox.currentIndex)
            store("highlightIntensityLimitsVisible", highlightBox.checked)
            store("diameterVisible", diameterBox.checked)
            store("diameterType", diameterTypeBox.currentIndex)
            store("intensityVisible", intensityBox.checked)
        }
    }

    Connections {
        target: root.cam === undefined ? null : root.cam
        function onBinningChanged() {
            root.pendingViewportResetAfterBinning = true
            root.resetBeamViewerViewportToFull()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "brightnessBanner"
            visible: root.optimizingBrightness
            Layout.fillWidth: true
            Layout.preferredHeight: root.connected ? 20 : 0
            color: Style.yellow
            Label {
                anchors.centerIn: parent
                text: "BRIGHTNESS OPTIMIZATION"
                font.bold: true
                color: "red"
                SequentialAnimation on opacity {
                    running: root.optimizingBrightness
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.3; to: 1; duration: 1000; easing.type: Easing.InOutExpo }
                }
            }
        }

        Rectangle {
            objectName: "statusLine"
            visible: !root.optimizingBrightness
            Layout.fillWidth: true
            Layout.fillHeight: !root.connected
            Layout.preferredHeight: 20
            color: root.streaming ? "transparent" : Style.yellow

            Label {
                objectName: "noSignal"
                visible: !root.connected
                anchors.centerIn: parent
                text: "NO CAMERA SIGNAL"
                font.bold: true
                font.pointSize: 14
                color: "red"
            }
            Label {
                objectName: "offStream"
                visible: root.connected && !root.streaming
                anchors.centerIn: parent
                text: "OFF STREAM"
                font.bold: true
                color: "red"
            }
            RowLayout {
                visible: root.streaming
                anchors.centerIn: parent
                spacing: 12
                Label { objectName: "stream"; text: "STREAM"; font.bold: true; color: "green" }
                Label {
                    objectName: "fps"
                    text: root.streaming ? (Math.round(root.profiler.realFps * 10) / 10) + "Hz" : ""
                }
                Label { objectName: "exposure"; text: root.streaming ? "EXP " + Math.round(root.cam.exposure) + "μs" : "" }
                Label { objectName: "gain"; text: root.streaming ? "GAIN " + Math.round(root.cam.gain) + "db" : "" }
                Label {
                    objectName: "clippedStatus"
                    visible: root.beamClipped
                    text: "CLIPPED"
                    font.bold: true
                    color: "red"
                }
            }
        }

        BeamImageViewer {
            id: viewer
            objectName: "imageViewer"
            visible: root.connected
            Layout.fillWidth: true
            Layout.fillHeight: true
            imageSource: root.profiler === undefined ? null : root.profiler
            pixelScale: root.beamUnitScale
            drawCentroid: centroidBox.checked
            drawPeak: peakBox.checked
            drawIp: ipBox.checked
            drawDiameter: diameterBox.checked
            drawDistribution: intensityBox.checked
            drawPxUnit: pixelUnitBox.checked
            highlightIntensityLimits: highlightBox.checked
            colormap: colormapBox.currentIndex
            diameterType: diameterTypeBox.currentIndex

            // The viewer's own hover events: an area above it that took them
            // would leave the viewer without its hovered point.
            property bool pointerInside: false
            onMousePosChanged: pointerInside = true
            onHoverLeaved: pointerInside = false
            onInputImageSizeChanged: {
                if (root.pendingViewportResetAfterBinning && root.resetBeamViewerViewportToFull())
                    root.pendingViewportResetAfterBinning = false
            }

            MouseArea {
                id: hover
                objectName: "viewerMouse"
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: {
                    viewer.acceptHoverEvent = false
                    contextMenu.popup()
                }
            }

            HoverReadout {
                objectName: "hoverReadout"
                viewer: viewer
                shown: viewer.pointerInside && viewer.acceptHoverEvent && root.streaming
                text: {
                    var unit = backend.realMetric ? " 𝜇𝑚" : " 𝑝𝑥𝑙"
                    return "𝑥: " + (Math.round(viewer.mousePosX * root.beamUnitScale * 100) / 100) + unit + "\n"
                        + "𝑦: " + (Math.round(viewer.mousePosY * root.beamUnitScale * 100) / 100) + unit
                }
            }

            Rectangle {
                objectName: "clippedWarning"
                visible: root.beamClipped
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 8
                width: Math.min(parent.width - 16, clippedText.implicitWidth + 16)
                height: clippedText.implicitHeight + 8
                radius: 4
                color: Style.yellow
                Label {
                    id: clippedText
                    anchors.fill: parent
                    anchors.margins: 4
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "The beam is cut by the frame's edge: its values are not of the whole beam. "
                        + "Centre it or enlarge the region of interest."
                    font.bold: true
                    color: "red"
                }
            }

            Rectangle {
                objectName: "viewportMap"
                x: 8
                y: 28
                width: root.width * 0.2
                height: viewer.imageWidth > 0 ? width * viewer.imageHeight / viewer.imageWidth : 0
                color: Style.surfaceVariant
                opacity: 0.5
                visible: viewer.imageWidth > 0 && (viewer.viewportX > 0 || viewer.viewportY > 0
                    || viewer.viewportWidth !== viewer.imageWidth || viewer.viewportHeight !== viewer.imageHeight)
                Rectangle {
                    color: Style.foreSurfaceVariant
                    x: parent.width * viewer.viewportX / Math.max(1, viewer.imageWidth)
                    y: parent.height * viewer.viewportY / Math.max(1, viewer.imageHeight)
                    width: parent.width * viewer.viewportWidth / Math.max(1, viewer.imageWidth)
                    height: parent.height * viewer.viewportHeight / Math.max(1, viewer.imageHeight)
                }
            }
        }
    }

    CustomMenu {
        id: contextMenu
        objectName: "imageContextMenu"
        onClosed: viewer.acceptHoverEvent = true

        Menu {
            title: "Change Target"
            MenuItem {
                objectName: "targetCentroid"
                text: "Set Current Beam Position as Target"
                onTriggered: root.profiler.setInterestPoint(root.profiler.model.centroidX, root.profiler.model.centroidY)
            }
            MenuItem {
                objectName: "targetPeak"
                text: "Set Current Peak Position as Target"
                onTriggered: root.profiler.setInterestPoint(root.profiler.model.peakX, root.profiler.model.peakY)
            }
            MenuItem {
                objectName: "targetHere"
                text: "Set Target as Here"
                onTriggered: root.profiler.setInterestPoint(viewer.mousePosX, viewer.mousePosY)
            }
        }
        Menu {
            title: "Profiling"
            RowLayout {
                Label { text: "Clip-Level" }
                Label {
                    objectName: "clipLevelText"
                    text: root.profiler === undefined ? "" : (Math.round(root.profiler.clipLevel * 1000) / 10) + "%"
                }
            }
            Slider {
                id: clipSlider
                objectName: "clipLevelSlider"
                from: 0
                to: 100
                stepSize: 0.1
                snapMode: Slider.SnapAlways
                value: root.profiler === undefined ? 0 : root.profiler.clipLevel * 100
                enabled: root.profiler !== undefined && !root.profiler.firstOrderMomentOnly
                onMoved: root.profiler.clipLevel = value / 100
                ToolTip.visible: hovered
                ToolTip.text: (Math.round(value * 10) / 10) + "%"
            }
            RowLayout {
                Label { text: "Profiles to Average" }
                IntSpinBox {
                    objectName: "averageCount"
                    from: 1
                    to: 10
                    value: root.profiler === undefined ? 1 : root.profiler.averageCount
                    onValueModified: root.profiler.averageCount = value
                }
            }
        }
        Menu {
            title: "Visualization"
            RowLayout {
                Label { text: "Color Map" }
                ComboBox {
                    id: colormapBox
                    objectName: "colormapBox"
                    model: ["None", "Jet", "Turbo", "Rainbow-Short", "Rainbow-Long", "Thermal", "Cool-Warm", "Viridis"]
                    currentIndex: BeamImageViewer.COLORMAP_TURBO
                }
            }
            CheckBox { id: highlightBox; objectName: "highlightBox"; text: "Highlight Intensity Limits"; checked: true }
            CheckBox { id: centroidBox; objectName: "centroidBox"; text: "Centroid"; checked: true }
            CheckBox { id: peakBox; objectName: "peakBox"; text: "Peak"; checked: true }
            CheckBox { id: ipBox; objectName: "ipBox"; text: "Target Point"; checked: true }
            CheckBox {
                id: diameterBox
                objectName: "diameterBox"
                text: "Diameter"
                checked: true
                enabled: root.profiler !== undefined && !root.profiler.firstOrderMomentOnly
            }
            RowLayout {
                Label { text: "Diameter Type" }
                ComboBox {
                    id: diameterTypeBox
                    objectName: "diameterTypeBox"
                    model: ["D4σ", "FWHM", "1/e²"]
                    enabled: diameterBox.checked
                }
            }
            CheckBox {
                id: intensityBox
                objectName: "intensityBox"
                text: "Intensity"
                checked: true
                enabled: root.profiler !== undefined && !root.profiler.firstOrderMomentOnly
            }
            CheckBox { id: pixelUnitBox; objectName: "pixelUnitBox"; text: "Pixel Unit"; checked: true }
        }
    }
}
