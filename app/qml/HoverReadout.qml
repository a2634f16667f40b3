import QtQuick 2.15
import QtQuick.Controls 2.15

// A viewer's hover read-out: beside the pointer and inside the viewer (below
// and right of the pointer where it fits, else above or left of it), never
// over what lies around the viewer, such as its view's header; shown while
// `shown` holds.
ToolTip {
    id: tip
    property Item viewer: null
    property bool shown: false
    readonly property point at: viewer !== null ? viewer.hoverPosition : Qt.point(0, 0)
    readonly property int gap: 16

    parent: viewer
    visible: shown && viewer !== null
    delay: 0
    timeout: -1
    margins: 0
    x: at.x + gap + width <= (viewer !== null ? viewer.width : 0) ? at.x + gap : Math.max(0, at.x - gap - width)
    y: at.y + gap + height <= (viewer !== null ? viewer.height : 0) ? at.y + gap : Math.max(0, at.y - gap - height)
}
