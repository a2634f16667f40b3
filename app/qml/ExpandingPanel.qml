import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// A column at the left edge of the workspace, one icon wide until the pointer
// has rested on it for `expandDelay` ms; then it widens to its content over
// 100 ms. When the pointer leaves, a pending widening is cancelled and the
// panel narrows at once. It is as high as its content, at most
// `maximumHeight`, and scrolls vertically.
Rectangle {
    id: panel
    property int expandDelay: 1000
    property int defaultWidth: 48
    property real maximumHeight: Number.MAX_VALUE
    readonly property bool expanded: widened
    default property alias content: column.data
    property bool widened: false
    property real openness: 0

    width: defaultWidth + openness * Math.max(0, column.implicitWidth - defaultWidth)
    height: Math.min(column.implicitHeight, maximumHeight)
    color: Style.background
    clip: true

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered) {
                expansionTimer.restart()
            } else {
                expansionTimer.stop()
                widening.stop()
                panel.widened = false
                panel.openness = 0
            }
        }
    }
    Timer {
        id: expansionTimer
        interval: panel.expandDelay
        onTriggered: {
            panel.widened = true
            widening.start()
        }
    }
    NumberAnimation {
        id: widening
        target: panel
        property: "openness"
        to: 1
        duration: 100
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { width: 3 }

        ColumnLayout {
            id: column
            width: panel.width
            spacing: 0
        }
    }
}
