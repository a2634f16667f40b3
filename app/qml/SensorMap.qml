import QtQuick 2.12
import "SensorGeometry.js" as Geometry

// The map of the binned sensor in the ROI window: a checkerboard, the live
// image where the camera's ROI lies, and the pending ROI as a red outline.
// Dragging asks to move the pending centre, the wheel to resize it; the
// window (`roiWindow`) snaps every request.
Item {
    id: root

    property var roiWindow
    property Component liveImage
    property real cellSize: 8 * Math.max(1, cam1.binning) * width / roiWindow.roiWidthMax
    readonly property real scaleX: width / roiWindow.roiWidthMax
    readonly property real scaleY: height / roiWindow.roiHeightMax

    height: width * roiWindow.roiHeightMax / roiWindow.roiWidthMax
    clip: true

    Canvas {
        id: checkerboard

        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            var light = Style.surfaceVariant
            var dark = Qt.darker(light, 1.4)
            var n = Math.max(1, root.cellSize)
            for (var y = 0, row = 0; y < height; y += n, ++row) {
                for (var x = 0, col = 0; x < width; x += n, ++col) {
                    ctx.fillStyle = (row + col) % 2 === 0 ? light : dark
                    ctx.fillRect(x, y, n, n)
                }
            }
        }
        onWidthChanged: requestPaint()
        Connections {
            target: root
            function onCellSizeChanged() { checkerboard.requestPaint() }
        }
        onHeightChanged: requestPaint()
    }

    Loader {
        x: cam1.roiOffsetX * root.scaleX
        y: cam1.roiOffsetY * root.scaleY
        width: cam1.roiWidth * root.scaleX
        height: cam1.roiHeight * root.scaleY
        active: root.liveImage !== null
        sourceComponent: root.liveImage
    }

    Text {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        text: "Sensor"
    }

    Rectangle {
        objectName: "pendingRoi"
        x: root.roiWindow.newRoiXOriginal * root.scaleX
        y: root.roiWindow.newRoiYOriginal * root.scaleY
        width: root.roiWindow.newRoiWidth * root.scaleX
        height: root.roiWindow.newRoiHeight * root.scaleY
        color: "transparent"
        border.width: 2
        border.color: Style.red

        // At the outline's lower left: the live picture's ruler names its unit
        // at its upper left, under a full-sensor outline's upper corner.
        Text {
            objectName: "pendingRoiLabel"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: 4
            anchors.bottomMargin: 2
            color: Style.red
            text: "ROI"
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width
            height: 1
            color: Style.red
        }
        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: parent.height
            color: Style.red
        }
    }

    MouseArea {
        property real lastX
        property real lastY
        property real accumulatorX
        property real accumulatorY

        anchors.fill: parent
        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        onPressed: {
            lastX = mouse.x
            lastY = mouse.y
            accumulatorX = 0
            accumulatorY = 0
        }
        onPositionChanged: {
            accumulatorX += (mouse.x - lastX) / root.scaleX
            accumulatorY -= (mouse.y - lastY) / root.scaleY
            lastX = mouse.x
            lastY = mouse.y
            var w = root.roiWindow
            var sx = Math.max(1, w.roiOffsetXStep)
            var stepsX = Geometry.dragSteps(accumulatorX, sx)
            if (stepsX !== 0) {
                w.setCentreX(w.newRoiX + stepsX * sx)
                accumulatorX -= stepsX * sx
            }
            var sy = Math.max(1, w.roiOffsetYStep)
            var stepsY = Geometry.dragSteps(accumulatorY, sy)
            if (stepsY !== 0) {
                w.setCentreY(w.newRoiY + stepsY * sy)
                accumulatorY -= stepsY * sy
            }
        }
        onWheel: {
            var ticks = Geometry.wheelTicks(wheel.angleDelta.y, wheel.pixelDelta.y)
            if (ticks === 0)
                return
            var w = root.roiWindow
            w.setSize(w.newRoiWidth + ticks * w.roiWidthStep, w.newRoiHeight + ticks * w.roiHeightStep)
        }
    }
}
