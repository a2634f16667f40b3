import QtQuick 2.12
import QtTest 1.12
import "qrc:/SensorGeometry.js" as Geometry

// The ROI window's and the device page's arithmetic, as tables.
TestCase {
    name: "SensorGeometry"

    function camera(overrides) {
        var c = {
            connected: true, sensorWidth: 2448, sensorHeight: 2048, physicalPixelSize: 3.45, binning: 1,
            roiWidthMin: 64, roiHeightMin: 64, roiOffsetXIncrement: 4, roiOffsetYIncrement: 2,
            roiWidthIncrement: 8, roiHeightIncrement: 8,
            roiOffsetX: 0, roiOffsetY: 0, roiWidth: 2448, roiHeight: 2048
        }
        for (var k in overrides)
            c[k] = overrides[k]
        return c
    }

    function test_snap_data() {
        return [
            // 4.5 steps above the minimum round up to 5.
            { tag: "half step up", v: 100, lo: 64, hi: 2448, inc: 8, want: 104 },
            { tag: "below the grid point", v: 99, lo: 64, hi: 2448, inc: 8, want: 96 },
            { tag: "below the minimum", v: 10, lo: 64, hi: 2448, inc: 8, want: 64 },
            // The last grid point inside, never beyond the maximum.
            { tag: "past the maximum", v: 5000, lo: 64, hi: 2450, inc: 8, want: 2448 },
            { tag: "maximum rounds off grid", v: 2449, lo: 64, hi: 2450, inc: 8, want: 2448 },
            { tag: "step 1 only clamps", v: 101, lo: 64, hi: 2448, inc: 1, want: 101 },
            { tag: "negative range", v: -3, lo: -612, hi: 612, inc: 4, want: -4 }
        ]
    }
    function test_snap(d) {
        compare(Geometry.snap(d.v, d.lo, d.hi, d.inc), d.want)
    }

    function test_limits_binning_2() {
        var lim = Geometry.limits(camera({ binning: 2 }))
        compare([lim.widthMax, lim.heightMax, lim.xMin, lim.xMax, lim.yMin, lim.yMax],
                [1224, 1024, -612, 612, -512, 512])
        // A full-width ROI fits only at the centre.
        compare(Geometry.snapCentre(300, 1224, lim.xMin, lim.xMax, lim.xStep), 0)
        compare(Geometry.snapCentre(-300, 1224, lim.xMin, lim.xMax, lim.xStep), 0)
        compare(Geometry.snapCentre(700, 64, lim.xMin, lim.xMax, lim.xStep), 580)
    }

    function test_limits_without_a_camera() {
        var lim = Geometry.limits({ binning: 0, sensorWidth: 0, sensorHeight: 0, roiWidthMin: 0, roiHeightMin: -1,
                                    roiOffsetXIncrement: 0, roiOffsetYIncrement: 0, roiWidthIncrement: 0,
                                    roiHeightIncrement: 0 })
        compare([lim.widthMax, lim.heightMax, lim.widthMin, lim.heightMin, lim.xStep, lim.widthStep],
                [1, 1, 1, 1, 1, 1])
    }

    // A centre and its camera offsets are inverse of each other.
    function test_frames_data() {
        return [
            { tag: "full sensor", ox: 0, oy: 0, w: 2448, h: 2048, x: 0, y: 0 },
            { tag: "centred 1024", ox: 712, oy: 512, w: 1024, h: 1024, x: 0, y: 0 },
            { tag: "top left 64", ox: 0, oy: 0, w: 64, h: 64, x: -1192, y: 992 },
            { tag: "bottom right 64", ox: 2384, oy: 1984, w: 64, h: 64, x: 1192, y: -992 }
        ]
    }
    function test_frames(d) {
        var c = Geometry.centreOf(d.ox, d.oy, d.w, d.h, 2448, 2048)
        compare([c.x, c.y], [d.x, d.y])
        var o = Geometry.offsetsOf(c.x, c.y, d.w, d.h, 2448, 2048)
        compare([o.x, o.y], [d.ox, d.oy])
    }

    function test_resize_keeps_the_roi_on_the_sensor() {
        var lim = Geometry.limits(camera({}))
        var r = Geometry.resize({ x: 1100, y: -900, width: 64, height: 64 }, 1000, 100, lim)
        // Width 1000 on the grid of 8 from 64; the centre moves in so the
        // wider ROI still fits (1224 - 500 = 724 on the grid of 4).
        compare([r.width, r.height, r.x, r.y], [1000, 104, 724, -900])
    }

    function test_drag_steps_data() {
        return [
            { tag: "-1.5 steps: one left", acc: -6, step: 4, want: -1 },
            { tag: "+1.5 steps: two right", acc: 6, step: 4, want: 2 },
            { tag: "under half a step", acc: 1.9, step: 4, want: 0 },
            { tag: "-0.9 steps: none", acc: -3.6, step: 4, want: 0 },
            { tag: "step 0 counts as 1", acc: 2.5, step: 0, want: 3 }
        ]
    }
    function test_drag_steps(d) {
        compare(Geometry.dragSteps(d.acc, d.step), d.want)
    }

    function test_wheel_ticks_data() {
        return [
            { tag: "one notch", angle: 120, pixel: 0, want: 1 },
            { tag: "touchpad 30", angle: 30, pixel: 0, want: 1 },
            { tag: "two notches down", angle: -240, pixel: 0, want: -2 },
            { tag: "pixel delta only", angle: 0, pixel: -15, want: -1 },
            { tag: "no delta", angle: 0, pixel: 0, want: 0 }
        ]
    }
    function test_wheel_ticks(d) {
        compare(Geometry.wheelTicks(d.angle, d.pixel), d.want)
    }

    function test_lines_data() {
        return [
            { tag: "disconnected", cam: { connected: false }, status: "Sensor Status: N/A" },
            { tag: "binning 1", cam: {},
              status: "Sensor Status: 2448 x 2048  |  3.45𝜇𝑚/𝑝𝑥𝑙  |  Binning: 1x1 (Off)",
              roi: "ROI Position: (0,0)  |  ROI Size: 2448 x 2048" },
            { tag: "binning 2", cam: { binning: 2, roiWidth: 1224, roiHeight: 1024 },
              status: "Sensor Status: 1224 x 1024  |  6.9𝜇𝑚/𝑝𝑥𝑙  |  Binning: 2x2",
              roi: "ROI Position: (0,0)  |  ROI Size: 1224 x 1024" },
            { tag: "off-centre ROI", cam: { roiOffsetX: 0, roiOffsetY: 0, roiWidth: 64, roiHeight: 64 },
              roi: "ROI Position: (-1192,992)  |  ROI Size: 64 x 64" }
        ]
    }
    function test_lines(d) {
        var c = camera(d.cam)
        if (d.status !== undefined)
            compare(Geometry.sensorStatusLine(c), d.status)
        if (d.roi !== undefined)
            compare(Geometry.roiLine(c), d.roi)
    }

    function test_binning_entries() {
        compare(Geometry.binningEntry(1, 3.45), "1x1 (Pixel Size: 3.45𝜇𝑚)")
        compare(Geometry.binningEntry(3, 3.45), "3x3 (Pixel Size: 10.35𝜇𝑚)")
        compare(Geometry.binningEntry(4, 2.2), "4x4 (Pixel Size: 8.8𝜇𝑚)")
    }
}
