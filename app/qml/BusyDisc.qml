import QtQuick 2.12
import QtQuick.Controls 2.12

// A half-transparent disc with a running busy indicator.
Rectangle {
    property real diameter: 100
    width: diameter
    height: diameter
    radius: diameter / 2
    color: Qt.rgba(Style.background.r, Style.background.g, Style.background.b, 0.5)
    BusyIndicator {
        anchors.fill: parent
        running: parent.visible
    }
}
