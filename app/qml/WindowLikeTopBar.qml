import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The title bar of a docked frame: a label, a close button, and the whole
// bar dragging its target within the given bounds.
Rectangle {
    id: bar
    property string text: ""
    property color backgroundColor: Style.primary
    property color labelColor: Style.forePrimary
    property Item dragTarget: null
    property real dragMinimumX: 0
    property real dragMinimumY: 0
    property real dragMaximumX: 0
    property real dragMaximumY: 0
    readonly property bool dragActive: area.drag.active
    property bool closeButtonVisible: true
    signal pressed(var mouse)
    signal clicked(var mouse)
    signal doubleClicked(var mouse)
    signal closeButtonClicked()

    implicitHeight: 26
    height: 26
    Layout.fillWidth: true
    color: backgroundColor

    MouseArea {
        id: area
        anchors.fill: parent
        drag.target: bar.dragTarget
        drag.minimumX: bar.dragMinimumX
        drag.minimumY: bar.dragMinimumY
        drag.maximumX: bar.dragMaximumX
        drag.maximumY: bar.dragMaximumY
        onPressed: bar.pressed(mouse)
        onClicked: bar.clicked(mouse)
        onDoubleClicked: bar.doubleClicked(mouse)
    }
    Label {
        text: bar.text
        color: bar.labelColor
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
    }
    WindowButton {
        objectName: "closeButton"
        visible: bar.closeButtonVisible
        anchors.right: parent.right
        width: 40
        height: 26
        text: "✕"
        closing: true
        faceColor: bar.backgroundColor
        labelColor: bar.labelColor
        onClicked: bar.closeButtonClicked()
    }
}
