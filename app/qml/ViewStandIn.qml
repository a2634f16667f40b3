import QtQuick 2.12
import QtQuick.Controls 2.12

// The common members of the five measurement views until each view arrives:
// the channel, the unit bindings the main window sets and the linked hover.
Rectangle {
    property int index: 1
    property string viewName: ""
    property real beamUnitScale: 1.0
    property string beamMetricString: " 𝑝𝑥𝑙"
    property int hoveredIndex: -1
    signal graphMousePosChanged()
    signal graphHoverLeaved()
    color: Style.background
    Label { anchors.centerIn: parent; text: parent.viewName }
}
