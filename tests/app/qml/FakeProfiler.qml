import QtQuick 2.12

// A stand-in for `profiler1` with its data model's centroid; counts
// resetRealFps in `fakeFpsResets`.
QtObject {
    property var image: null
    property bool firstOrderMomentOnly: false
    property int fakeFpsResets: 0
    property QtObject model: QtObject {
        property double centroidX: 0
        property double centroidY: 0
    }

    function resetRealFps() {
        fakeFpsResets += 1
    }
}
