import QtQuick 2.12
import BeamImageViewer 1.0

// The "Image" view: the live beam of its channel in false colour.
ViewStandIn {
    viewName: "Image"
    BeamImageViewer {
        objectName: "imageViewer"
        anchors.fill: parent
        image: profiler1.image
        colormap: BeamImageViewer.COLORMAP_TURBO
        diameterType: BeamImageViewer.DIAMETER_D4SIG
        drawCentroid: true
        drawPeak: true
        drawIp: true
        drawDistribution: true
        drawPxUnit: true
        drawDiameter: true
        highlightIntensityLimits: true
    }
}
