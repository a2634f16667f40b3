import QtQuick 2.12
import QtQuick.Window 2.12

// One edge or corner grip of a frameless window: dragging it moves the
// window's edges by the pointer's displacement, within the minimum and
// maximum size. Active only while the window is windowed.
MouseArea {
    id: grip
    property var window
    property bool leftEdge: false
    property bool rightEdge: false
    property bool topEdge: false
    property bool bottomEdge: false
    property point pressPoint

    enabled: window.visibility !== Window.Maximized && window.visibility !== Window.FullScreen
    hoverEnabled: enabled
    cursorShape: (leftEdge || rightEdge) && (topEdge || bottomEdge)
                 ? ((leftEdge === topEdge) ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor)
                 : (leftEdge || rightEdge) ? Qt.SizeHorCursor : Qt.SizeVerCursor

    onPressed: pressPoint = Qt.point(mouse.x, mouse.y)
    onPositionChanged: {
        if (!pressed)
            return
        var dx = mouse.x - pressPoint.x
        var dy = mouse.y - pressPoint.y
        if (leftEdge) {
            var w = window.width - dx
            if (w >= window.minimumWidth && w <= window.maximumWidth) {
                window.x += dx
                window.width = w
            }
        } else if (rightEdge) {
            window.width = Math.max(window.minimumWidth, Math.min(window.maximumWidth, window.width + dx))
        }
        if (topEdge) {
            var h = window.height - dy
            if (h >= window.minimumHeight && h <= window.maximumHeight) {
                window.y += dy
                window.height = h
            }
        } else if (bottomEdge) {
            window.height = Math.max(window.minimumHeight, Math.min(window.maximumHeight, window.height + dy))
        }
    }
}
