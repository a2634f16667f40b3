import QtQuick 2.15

// The strip under a graph: a bar over the part of the series its viewer shows,
// drawn only while the viewer is zoomed in.
Rectangle {
    id: strip
    property Item viewer
    height: 10
    color: Style.background

    Rectangle {
        objectName: "viewportBar"
        readonly property real span: Math.max(1, strip.viewer.width)
        x: strip.width * strip.viewer.viewportX / span
        width: strip.width * strip.viewer.viewportWidth / span
        height: parent.height
        color: width < strip.width ? Style.outline : Style.background
    }
}
