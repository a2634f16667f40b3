import QtQuick 2.12
import QtQuick.Controls 2.12

// The workspace in which views float as framed windows. `labelTextList`
// holds the open frames' labels bottom first (the last one is the topmost);
// the frames themselves are kept in the same order. Every frame keeps its
// geometry also as fractions of the workspace's frame area (inside its
// paddings, where the frames lie), so that the arrangement follows the
// workspace's size and a frame at the far edge keeps its border in view. While `lock` is set nothing moves, resizes,
// opens or closes unless a call is forced.
Item {
    id: space
    property var labelTextList: []
    property var frameList: []
    property bool lock: true
    property color backgroundColor: Style.background
    property real backgroundOpacity: 1.0
    readonly property int leftPadding: 4
    readonly property int topPadding: 4
    readonly property int rightPadding: 16
    readonly property int bottomPadding: 16
    // The frame area's size: what the frames' geometry is measured in.
    readonly property real areaWidth: area.width
    readonly property real areaHeight: area.height
    // A new frame goes this far right of and below the topmost one.
    readonly property int cascadeStep: 16
    signal componentAdded(string label)
    signal componentRemoved(string label)
    signal mouseClicked(var mouse)

    clip: true

    Rectangle {
        anchors.fill: parent
        color: space.backgroundColor
        opacity: space.backgroundOpacity
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: space.mouseClicked(mouse)
    }
    Item {
        id: area
        objectName: "frameArea"
        anchors.fill: parent
        anchors.leftMargin: space.leftPadding
        anchors.topMargin: space.topPadding
        anchors.rightMargin: space.rightPadding
        anchors.bottomMargin: space.bottomPadding
    }

    function indexOf(labelText) { return labelTextList.indexOf(labelText) }
    function isObjectExist(labelText) { return indexOf(labelText) >= 0 }
    function frameOf(labelText) {
        var i = indexOf(labelText)
        return i >= 0 ? frameList[i] : null
    }

    function addObject(object, labelText, minimumWidth, minimumHeight, maximumWidth, maximumHeight, windowColor,
                       labelColor, horResize = true, verResize = true, force = false) {
        if (lock && !force)
            return
        var open = indexOf(labelText)
        if (open >= 0) {
            if (open === frameList.length - 1)
                dropFrame(open)
            else
                raise(frameList[open])
            return
        }
        var frame = frameComponent.createObject(area, {
            labelText: labelText, object: object,
            minimumWidth: minimumWidth, minimumHeight: minimumHeight,
            maximumWidth: maximumWidth, maximumHeight: maximumHeight,
            windowColor: windowColor, labelColor: labelColor,
            horResize: horResize, verResize: verResize,
            width: object.width, height: object.height
        })
        var top = frameList.length > 0 ? frameList[frameList.length - 1] : null
        if (top !== null && top.x + cascadeStep + frame.width <= areaWidth - cascadeStep
                && top.y + cascadeStep + frame.height <= areaHeight - cascadeStep) {
            frame.x = top.x + cascadeStep
            frame.y = top.y + cascadeStep
        }
        frame.adopt()
        updateRelative(frame)
        frameList = frameList.concat([frame])
        labelTextList = labelTextList.concat([labelText])
        restack()
        componentAdded(labelText)
    }

    function removeObject(labelText) {
        var i = indexOf(labelText)
        if (lock || i < 0)
            return
        dropFrame(i)
    }

    function removeAllObject(force = false) {
        if (lock && !force)
            return
        var labels = labelTextList
        var frames = frameList
        for (var i = 0; i < labels.length; ++i)
            componentRemoved(labels[i])
        labelTextList = []
        frameList = []
        for (var j = 0; j < frames.length; ++j)
            frames[j].release()
    }

    function setObjectGeometry(labelText, x, y, width, height) {
        var frame = frameOf(labelText)
        if (frame === null)
            return
        frame.x = x
        frame.y = y
        frame.width = width
        frame.height = height
        updateRelative(frame)
    }

    function setObjectRelativeGeometry(labelText, relativeX, relativeY, relativeWidth, relativeHeight) {
        var frame = frameOf(labelText)
        if (frame === null)
            return
        frame.relativeX = relativeX
        frame.relativeY = relativeY
        frame.relativeWidth = relativeWidth
        frame.relativeHeight = relativeHeight
        applyRelative(frame, true, true)
    }

    function getAllObjectNameList() { return labelTextList.slice() }
    function getAllObjectRelativePositionList() {
        return frameList.map(function(f) { return Qt.point(f.relativeX, f.relativeY) })
    }
    function getAllObjectRelativeSizeList() {
        return frameList.map(function(f) { return Qt.size(f.relativeWidth, f.relativeHeight) })
    }

    function refreshAllObjectHorizontalGeometryAsRatio(width) {
        for (var i = 0; i < frameList.length; ++i) {
            frameList[i].x = frameList[i].relativeX * width
            frameList[i].width = frameList[i].relativeWidth * width
        }
    }
    function refreshAllObjectVerticalGeometryAsRatio(height) {
        for (var i = 0; i < frameList.length; ++i) {
            frameList[i].y = frameList[i].relativeY * height
            frameList[i].height = frameList[i].relativeHeight * height
        }
    }
    onAreaWidthChanged: Qt.callLater(function() { refreshAllObjectHorizontalGeometryAsRatio(space.areaWidth) })
    onAreaHeightChanged: Qt.callLater(function() { refreshAllObjectVerticalGeometryAsRatio(space.areaHeight) })

    function updateRelative(frame) {
        if (areaWidth > 0) {
            frame.relativeX = frame.x / areaWidth
            frame.relativeWidth = frame.width / areaWidth
        }
        if (areaHeight > 0) {
            frame.relativeY = frame.y / areaHeight
            frame.relativeHeight = frame.height / areaHeight
        }
    }
    function applyRelative(frame, horizontal, vertical) {
        if (horizontal) {
            frame.x = frame.relativeX * areaWidth
            frame.width = frame.relativeWidth * areaWidth
        }
        if (vertical) {
            frame.y = frame.relativeY * areaHeight
            frame.height = frame.relativeHeight * areaHeight
        }
    }

    function raise(frame) {
        var i = frameList.indexOf(frame)
        if (i < 0 || i === frameList.length - 1)
            return
        var frames = frameList.slice()
        var labels = labelTextList.slice()
        frames.push(frames.splice(i, 1)[0])
        labels.push(labels.splice(i, 1)[0])
        frameList = frames
        labelTextList = labels
        restack()
    }
    function restack() {
        for (var i = 0; i < frameList.length; ++i)
            frameList[i].z = i
    }
    function dropFrame(i) {
        var frame = frameList[i]
        var label = labelTextList[i]
        var frames = frameList.slice()
        var labels = labelTextList.slice()
        frames.splice(i, 1)
        labels.splice(i, 1)
        frameList = frames
        labelTextList = labels
        frame.release()
        restack()
        componentRemoved(label)
    }

    // A change along one axis is taken when the frame stays inside and within
    // its limits, or, while it already lies partly outside, so that it can be
    // brought back.
    function acceptsSpan(start, length, currentStart, currentLength, extent, minimum, maximum) {
        if (length < minimum || length > maximum)
            return false
        if (start >= 0 && start + length <= extent)
            return true
        return currentStart < 0 || currentStart > extent || currentStart + currentLength > extent
    }

    Component {
        id: frameComponent

        Rectangle {
            id: frame
            objectName: "frame:" + labelText
            property string labelText: ""
            property Item object: null
            property Item homeParent: null
            property real relativeX: 0
            property real relativeY: 0
            property real relativeWidth: 0
            property real relativeHeight: 0
            property int minimumWidth: 100
            property int minimumHeight: 100
            property int maximumWidth: 2000
            property int maximumHeight: 2000
            property bool horResize: true
            property bool verResize: true
            property color windowColor: Style.primary
            property color labelColor: Style.forePrimary

            color: Style.background
            border.color: windowColor
            border.width: 2

            // Puts the view into the frame; release() hands it back hidden.
            function adopt() {
                homeParent = object.parent
                object.parent = holder
                object.anchors.fill = holder
                object.visible = true
            }
            function release() {
                if (object !== null) {
                    object.anchors.fill = undefined
                    object.parent = homeParent
                    object.visible = false
                }
                objectName = ""
                visible = false
                parent = null
                destroy()
            }

            WindowLikeTopBar {
                id: titleBar
                objectName: "frameTitleBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                text: frame.labelText
                backgroundColor: frame.windowColor
                labelColor: frame.labelColor
                closeButtonVisible: !space.lock
                dragTarget: space.lock ? null : frame
                dragMaximumX: space.areaWidth - frame.width
                dragMaximumY: space.areaHeight - frame.height
                onDragActiveChanged: if (!dragActive) space.updateRelative(frame)
                onCloseButtonClicked: space.removeObject(frame.labelText)
            }
            Item {
                id: holder
                anchors.top: titleBar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: frame.border.width
                anchors.topMargin: 0
            }

            // Every press raises the frame and goes on to what lies below.
            MouseArea {
                anchors.fill: parent
                z: 2
                acceptedButtons: Qt.AllButtons
                onPressed: {
                    space.raise(frame)
                    mouse.accepted = false
                }
            }

            // The four edges (5 pixels) and the four corners (5 x 5).
            Repeater {
                model: [
                    { name: "leftGrip", l: true, r: false, t: false, b: false },
                    { name: "rightGrip", l: false, r: true, t: false, b: false },
                    { name: "topGrip", l: false, r: false, t: true, b: false },
                    { name: "bottomGrip", l: false, r: false, t: false, b: true },
                    { name: "topLeftGrip", l: true, r: false, t: true, b: false },
                    { name: "topRightGrip", l: false, r: true, t: true, b: false },
                    { name: "bottomLeftGrip", l: true, r: false, t: false, b: true },
                    { name: "bottomRightGrip", l: false, r: true, t: false, b: true }
                ]
                delegate: MouseArea {
                    objectName: modelData.name
                    readonly property bool horizontal: modelData.l || modelData.r
                    readonly property bool vertical: modelData.t || modelData.b
                    property point pressPoint
                    property rect pressGeometry

                    x: modelData.r ? frame.width - 5 : 0
                    y: modelData.b ? frame.height - 5 : 0
                    width: horizontal ? 5 : frame.width
                    height: vertical ? 5 : frame.height
                    z: horizontal && vertical ? 4 : 3
                    enabled: !space.lock && (!horizontal || frame.horResize) && (!vertical || frame.verResize)
                    hoverEnabled: enabled
                    cursorShape: horizontal && vertical
                                 ? ((modelData.l === modelData.t) ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor)
                                 : horizontal ? Qt.SizeHorCursor : Qt.SizeVerCursor
                    onPressed: {
                        space.raise(frame)
                        pressPoint = mapToItem(space, mouse.x, mouse.y)
                        pressGeometry = Qt.rect(frame.x, frame.y, frame.width, frame.height)
                    }
                    onPositionChanged: {
                        if (!pressed)
                            return
                        var p = mapToItem(space, mouse.x, mouse.y)
                        var changed = false
                        if (horizontal) {
                            var dx = p.x - pressPoint.x
                            var x = modelData.l ? pressGeometry.x + dx : frame.x
                            var w = modelData.l ? pressGeometry.width - dx : pressGeometry.width + dx
                            if (space.acceptsSpan(x, w, frame.x, frame.width, space.areaWidth,
                                                  frame.minimumWidth, frame.maximumWidth)) {
                                frame.x = x
                                frame.width = w
                                changed = true
                            }
                        }
                        if (vertical) {
                            var dy = p.y - pressPoint.y
                            var y = modelData.t ? pressGeometry.y + dy : frame.y
                            var h = modelData.t ? pressGeometry.height - dy : pressGeometry.height + dy
                            if (space.acceptsSpan(y, h, frame.y, frame.height, space.areaHeight,
                                                  frame.minimumHeight, frame.maximumHeight)) {
                                frame.y = y
                                frame.height = h
                                changed = true
                            }
                        }
                        if (changed)
                            space.updateRelative(frame)
                    }
                }
            }
        }
    }
}
