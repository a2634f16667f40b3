import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Settings" window until its own file arrives.
CustomWindow {
    title: "Settings"
    width: 640
    height: 480
    content_: Label { text: "Settings" }
    maximizeButtonVisible: false
    enableDefaultMaximizeButton: false
    readonly property int imageAcquisitionOptionsIndex: 0
    readonly property int noiseReductionOptionsIndex: 1
    readonly property int profilingOptionsIndex: 2
    readonly property int beamImageIndex: 3
    readonly property int programmaticAccessIndex: 4
    readonly property int environmentIndex: 5
    property int pageIndex: 0
    function getIndex() { return pageIndex }
    function setIndex(index) { pageIndex = index }
    function open(index) { setIndex(index); show() }
    function openWithSettingsManager() { show() }
    onClosing: backend.SaveConfigSettings()
}
