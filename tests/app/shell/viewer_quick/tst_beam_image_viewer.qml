import QtQuick 2.15
import QtTest 1.2
import BeamImageViewer 1.0

Item {
    width: 612
    height: 512

    BeamImageViewer {
        id: viewer
        anchors.fill: parent
        image: profiler.image
        colormap: BeamImageViewer.COLORMAP_TURBO
        drawCentroid: false
        drawPeak: false
        drawIp: false
        drawDistribution: false
        drawPxUnit: false
        drawDiameter: false
        highlightIntensityLimits: false
    }

    TestCase {
        name: "BeamImageViewer"
        when: windowShown

        function grab() {
            var grabbed = null
            verify(viewer.grabToImage(function (result) { grabbed = result.image }))
            tryVerify(function () { return grabbed !== null }, 5000)
            return grabbed
        }

        function near(got, want) {
            for (var i = 0; i < 3; ++i)
                if (Math.abs(got[i] - want[i]) > 8)
                    return false
            return true
        }

        function test_1_enumerations() {
            compare(BeamImageViewer.COLORMAP_TURBO, 2)
            compare(BeamImageViewer.DIAMETER_FWHM, 1)
            compare(BeamImageViewer.DISTRIBUTION_INTENSITY_OF_AXIS_SUM, 2)
        }

        function test_2_live_picture() {
            probe.feed()
            tryCompare(viewer, "imageWidth", 2448)
            tryVerify(function () { return probe.hasPicture(viewer) }, 5000)
            tryCompare(viewer, "viewportWidth", 2448)
            var image = grab()
            var centre = viewer.GetImageToItemCoord(Qt.point(700, 600))
            var got = probe.pixel(image, centre.x, centre.y)
            var want = probe.turboAt(700, 600)
            verify(near(got, want), "centre " + got + " against " + want)
            var corner = probe.pixel(image, 611, 511)
            var background = probe.turboAt(2447, 2047)
            verify(near(corner, background), "corner " + corner + " against " + background)

            mouseMove(viewer, centre.x + 1, centre.y + 1)  // enters
            mouseMove(viewer, centre.x, centre.y)
            verify(Math.abs(viewer.mousePosX - (-524)) <= 1, "mousePosX " + viewer.mousePosX)
            verify(Math.abs(viewer.mousePosY - 424) <= 1, "mousePosY " + viewer.mousePosY)
        }

        function test_3_zoom_and_reset() {
            viewer.ZoomIn()
            viewer.ZoomIn()
            tryVerify(function () { return viewer.viewportWidth < 2448 })
            mouseDoubleClickSequence(viewer, 300, 250)
            tryCompare(viewer, "viewportX", 0)
            tryCompare(viewer, "viewportY", 0)
            tryCompare(viewer, "viewportWidth", 2448)
            tryCompare(viewer, "viewportHeight", 2048)
        }
    }
}
