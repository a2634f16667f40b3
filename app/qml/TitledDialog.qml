import QtQuick 2.12
import QtQuick.Controls 2.12

// A modal dialog centred on the top overlay whose header bar carries its
// title in bold, in the given colours.
Dialog {
    id: dialog
    property color headerColor: Style.primary
    property color headerTextColor: Style.forePrimary

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width * 0.8 : 480)
    header: Rectangle {
        color: dialog.headerColor
        implicitHeight: 36
        Label {
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.title
            font.bold: true
            color: dialog.headerTextColor
        }
    }
}
