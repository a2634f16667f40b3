import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Data Sheet" view until its own file arrives: the units it is given.
ViewStandIn {
    viewName: "Data Sheet"
    property real beamErrorScale: 1.0
    property string beamUnitString: "𝑝𝑥𝑙"
    property string beamErrorString: "𝑝𝑥𝑙"
    property real beamEllipseScale: 1.0
    property string beamEllipseString: "𝑟𝑎𝑑"
}
