import QtQuick 2.12

// A stand-in for `profiler1` with its data model's centroid and peak;
// counts resetRealFps in `fakeFpsResets` and keeps the last interest point
// asked for in `fakeInterestPoint`.
QtObject {
    property var image: null
    property bool firstOrderMomentOnly: false
    property double clipLevel: 0.5
    property double sensorThreshold: 0.1
    property double ipX: 0
    property double ipY: 0
    property int averageCount: 1
    property bool lowpassFilterEnabled: false
    property bool backgroundRemovalEnabled: false
    property double backgroundRemovalFactor: 0.05
    property bool medianFilterEnabled: false
    property int medianFilterKernelSize: 3
    property bool thresholdEnabled: false
    property double thresholdGaussianSigma: 1
    property int fakeFpsResets: 0
    property var fakeInterestPoint: []
    property QtObject model: QtObject {
        property double centroidX: 0
        property double centroidY: 0
        property double peakX: 0
        property double peakY: 0
    }

    function resetRealFps() {
        fakeFpsResets += 1
    }
    function setInterestPoint(x, y) {
        fakeInterestPoint = [x, y]
    }
}
