import QtQuick 2.12
import QtQuick.Controls 2.12

// A window button of the chrome: 40 wide, its face the background colour at
// full opacity, 0.75 while hovered and 0.5 while pressed, over black, or the
// error colour while hovered when it closes.
AbstractButton {
    id: control
    property color faceColor: Style.background
    property color labelColor: Style.foreBackground
    property bool closing: false

    implicitWidth: 40
    implicitHeight: 26
    hoverEnabled: true

    background: Rectangle {
        color: "#000000"
        Rectangle {
            anchors.fill: parent
            color: control.closing && control.hovered ? Style.error : control.faceColor
            opacity: control.pressed ? 0.5 : control.hovered ? 0.75 : 1.0
        }
    }
    contentItem: Text {
        text: control.text
        color: control.labelColor
        font.family: "Symbola"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
