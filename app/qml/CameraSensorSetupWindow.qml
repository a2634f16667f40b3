import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12
import BeamImageViewer 1.0
import "SensorGeometry.js" as Geometry

// Places a region of interest on a map of the camera's sensor and changes
// the binning. The pending ROI is a centre and a size in binned pixels, the
// origin at the sensor's centre and y upwards; the camera is changed only
// through `backend`, and the pending ROI is reloaded from `cam1` after every
// change so it always continues from what the camera accepted.
CustomWindow {
    id: root

    readonly property var limits: Geometry.limits({
        binning: cam1.binning, sensorWidth: cam1.sensorWidth, sensorHeight: cam1.sensorHeight,
        roiWidthMin: cam1.roiWidthMin, roiHeightMin: cam1.roiHeightMin,
        roiOffsetXIncrement: 1, roiOffsetYIncrement: 1, roiWidthIncrement: 1, roiHeightIncrement: 1
    })
    readonly property int roiWidthMax: limits.widthMax
    readonly property int roiHeightMax: limits.heightMax
    readonly property int roiWidthMin: limits.widthMin
    readonly property int roiHeightMin: limits.heightMin
    readonly property int roiXMin: limits.xMin
    readonly property int roiXMax: limits.xMax
    readonly property int roiYMin: limits.yMin
    readonly property int roiYMax: limits.yMax

    // Taken from the camera at each reload.
    property int roiOffsetXStep: 1
    property int roiOffsetYStep: 1
    property int roiWidthStep: 1
    property int roiHeightStep: 1

    property int newRoiX: 0
    property int newRoiY: 0
    property int newRoiWidth: 0
    property int newRoiHeight: 0
    readonly property var newRoiOriginal: Geometry.offsetsOf(newRoiX, newRoiY, newRoiWidth, newRoiHeight,
                                                             roiWidthMax, roiHeightMax)
    readonly property int newRoiXOriginal: newRoiOriginal.x
    readonly property int newRoiYOriginal: newRoiOriginal.y

    readonly property var cameraCentre: Geometry.centreOf(cam1.roiOffsetX, cam1.roiOffsetY, cam1.roiWidth,
                                                          cam1.roiHeight, roiWidthMax, roiHeightMax)
    readonly property bool roiChanged: newRoiX !== cameraCentre.x || newRoiY !== cameraCentre.y
                                       || newRoiWidth !== cam1.roiWidth || newRoiHeight !== cam1.roiHeight

    property var binningEntries: []

    width: 800
    height: 700
    minimumWidth: 500
    minimumHeight: 500
    maximumWidth: 880
    maximumHeight: 800
    maximizeButtonVisible: false
    enableDefaultMaximizeButton: false
    title: "Change ROI & Pixel Binning"

    function currentLimits() {
        var l = limits
        return {
            widthMax: l.widthMax, heightMax: l.heightMax, widthMin: l.widthMin, heightMin: l.heightMin,
            xMin: l.xMin, xMax: l.xMax, yMin: l.yMin, yMax: l.yMax,
            xStep: roiOffsetXStep, yStep: roiOffsetYStep, widthStep: roiWidthStep, heightStep: roiHeightStep
        }
    }

    // The pending ROI from the camera's current one.
    function reload() {
        var c = Geometry.limits(cam1)
        roiOffsetXStep = c.xStep
        roiOffsetYStep = c.yStep
        roiWidthStep = c.widthStep
        roiHeightStep = c.heightStep
        newRoiX = cameraCentre.x
        newRoiY = cameraCentre.y
        newRoiWidth = cam1.roiWidth
        newRoiHeight = cam1.roiHeight
    }

    function setCentreX(x) {
        newRoiX = Geometry.snapCentre(x, newRoiWidth, roiXMin, roiXMax, roiOffsetXStep)
    }
    function setCentreY(y) {
        newRoiY = Geometry.snapCentre(y, newRoiHeight, roiYMin, roiYMax, roiOffsetYStep)
    }
    function setSize(width, height) {
        var r = Geometry.resize({ x: newRoiX, y: newRoiY, width: newRoiWidth, height: newRoiHeight }, width,
                                height, currentLimits())
        newRoiX = r.x
        newRoiY = r.y
        newRoiWidth = r.width
        newRoiHeight = r.height
    }

    function rebuildBinningEntries() {
        var entries = []
        for (var b = cam1.binningMin; b <= cam1.binningMax && b > 0; ++b)
            entries.push({ text: Geometry.binningEntry(b, cam1.physicalPixelSize), value: b })
        binningEntries = entries
        syncBinning()
    }
    function syncBinning() {
        binningBox.currentIndex = cam1.binning - cam1.binningMin
        modeXBox.currentIndex = cam1.binningModeX
        modeYBox.currentIndex = cam1.binningModeY
    }
    function changeBinning() {
        backend.ChangeCameraBinning(binningEntries[binningBox.currentIndex].value, modeXBox.currentIndex,
                                    modeYBox.currentIndex)
        reload()
    }
    function setAsBeamCentroid() {
        setCentreX(profiler1.model.centroidX + cameraCentre.x)
        setCentreY(profiler1.model.centroidY + cameraCentre.y)
    }
    function applyRoi() {
        backend.ChangeCameraRoi(newRoiXOriginal, newRoiYOriginal, newRoiWidth, newRoiHeight)
        reload()
    }

    Component.onCompleted: rebuildBinningEntries()
    onClosing: backend.SaveConfigSettings(backend.loadedSettingsName)

    Connections {
        target: cam1
        function onBinningRangeChanged() { root.rebuildBinningEntries() }
        function onBinningChanged() { root.syncBinning() }
        function onBinningModeXChanged() { root.syncBinning() }
        function onBinningModeYChanged() { root.syncBinning() }
    }

    content_: ColumnLayout {
        spacing: 0

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            RowLayout {
                width: root.width
                spacing: 12

                ColumnLayout {
                    Layout.preferredWidth: 390
                    Layout.alignment: Qt.AlignTop
                    Layout.margins: 8

                    RowLayout {
                        Label { text: "Current Max FPS" }
                        Label { text: Math.floor(cam1.fpsMax) }
                    }

                    SensorMap {
                        objectName: "sensorMap"
                        Layout.preferredWidth: 390
                        Layout.preferredHeight: height
                        width: 390
                        roiWindow: root
                        visible: cam1.connected && root.newRoiWidth > 0 && root.newRoiHeight > 0
                        liveImage: Component {
                            BeamImageViewer {
                                imageSource: profiler1
                                enabled: false
                                pixelScale: 1
                                colormap: BeamImageViewer.COLORMAP_TURBO
                                highlightIntensityLimits: highlightBox.checked
                                drawCentroid: centroidBox.checked
                                drawDiameter: diameterBox.checked && diameterBox.enabled
                                diameterType: diameterTypeBox.currentValue
                                drawPxUnit: pixelUnitBox.checked
                                drawPeak: false
                                drawIp: false
                                drawDistribution: false
                            }
                        }
                    }

                    GridLayout {
                        columns: width >= 300 ? 2 : 1
                        Layout.fillWidth: true

                        CheckBox { id: highlightBox; text: "Highlight Intensity Limits"; checked: true }
                        CheckBox { id: pixelUnitBox; text: "Show Pixel Unit"; checked: true }
                        CheckBox { id: centroidBox; text: "Show Centroid"; checked: true }
                        CheckBox {
                            id: diameterBox
                            text: "Show Diameter"
                            checked: true
                            enabled: !profiler1.firstOrderMomentOnly
                        }
                        RowLayout {
                            enabled: diameterBox.checked
                            Label { text: "Diameter Type" }
                            ComboBox {
                                id: diameterTypeBox
                                textRole: "text"
                                valueRole: "value"
                                model: [
                                    { text: "D4σ", value: BeamImageViewer.DIAMETER_D4SIG },
                                    { text: "FWHM", value: BeamImageViewer.DIAMETER_FWHM },
                                    { text: "1/e²", value: BeamImageViewer.DIAMETER_1E2 }
                                ]
                            }
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.margins: 8
                    enabled: cam1.connected

                    Label { text: "Pixel Binning" }
                    ComboBox {
                        id: binningBox
                        objectName: "binningBox"
                        Layout.preferredWidth: 200
                        // The whole "1x1 (Pixel Size: 3.45 µm)".
                        Layout.fillWidth: true
                        textRole: "text"
                        model: root.binningEntries
                        onActivated: root.changeBinning()
                    }
                    Label { text: "X Axis Binning Mode" }
                    ComboBox {
                        id: modeXBox
                        objectName: "modeXBox"
                        Layout.preferredWidth: 200
                        enabled: cam1.binning > 1
                        model: ["Sum", "Average"]
                        onActivated: root.changeBinning()
                    }
                    Label { text: "Y Axis Binning Mode" }
                    ComboBox {
                        id: modeYBox
                        objectName: "modeYBox"
                        Layout.preferredWidth: 200
                        enabled: cam1.binning > 1
                        model: ["Sum", "Average"]
                        onActivated: root.changeBinning()
                    }

                    Label { text: "ROI Center Position"; font.bold: true }
                    RoiValueControl {
                        Layout.fillWidth: true
                        label: "X"
                        value: root.newRoiX
                        from: root.roiXMin
                        to: root.roiXMax
                        stepSize: root.roiOffsetXStep
                        onChangeRequested: root.setCentreX(value)
                    }
                    RoiValueControl {
                        Layout.fillWidth: true
                        label: "Y"
                        value: root.newRoiY
                        from: root.roiYMin
                        to: root.roiYMax
                        stepSize: root.roiOffsetYStep
                        onChangeRequested: root.setCentreY(value)
                    }
                    Button {
                        objectName: "centroidButton"
                        text: "Set as Beam Centroid"
                        onClicked: root.setAsBeamCentroid()
                    }

                    Label { text: "ROI Size"; font.bold: true }
                    RoiValueControl {
                        Layout.fillWidth: true
                        label: "Width"
                        value: root.newRoiWidth
                        from: root.roiWidthMin
                        to: root.roiWidthMax
                        stepSize: root.roiWidthStep
                        onChangeRequested: root.setSize(value, root.newRoiHeight)
                    }
                    RoiValueControl {
                        Layout.fillWidth: true
                        label: "Height"
                        value: root.newRoiHeight
                        from: root.roiHeightMin
                        to: root.roiHeightMax
                        stepSize: root.roiHeightStep
                        onChangeRequested: root.setSize(root.newRoiWidth, value)
                    }
                }
            }
        }

        Button {
            objectName: "applyButton"
            Layout.fillWidth: true
            text: "Apply ROI"
            enabled: cam1.connected && root.roiChanged
            onClicked: root.applyRoi()
        }
    }
}
