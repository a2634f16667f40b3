import QtQuick 2.12

// A stand-in for `cam1`: a connected 2448 x 2048 camera showing its full
// sensor. Only names of the real camera; `fakeWrites` records the writes a
// test watches through `fakeWatch`.
QtObject {
    property bool connected: true
    property string serialNumber: "S1234"
    property string userName: ""
    property bool isStreaming: false
    property bool triggerMode: false
    property int triggerActivation: 0
    property double fps: 30
    property double fpsMax: 65.4
    property double exposure: 1000
    property double exposureMin: 20
    property double exposureMax: 1000000
    property double gain: 0
    property double gainMin: 0
    property double gainMax: 48
    property bool optoStrobeOutputEnabled: false
    property bool voltageExternalEnabled: false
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
