import QtQuick 2.12
import QtTest 1.12
import TavricCamera 1.0

// The camera type as QML files see it: its enumerations by name, and an
// element made in QML, which no camera system has connected.
TestCase {
    name: "CameraType"

    TavricCamera {
        id: made
    }

    function test_enumerations_data() {
        return [
            { tag: "action trigger", value: TavricCamera.TRIGGERSOURCE_ACTION0, expected: 10 },
            { tag: "average binning", value: TavricCamera.BINNINGMODE_AVERAGE, expected: 1 },
            { tag: "timer line source", value: TavricCamera.LINESOURCE_TIMER0ACTIVE, expected: 13 },
            { tag: "undefined activation", value: TavricCamera.TRIGGERACTIVATION_UNDEFINED, expected: -1 },
            { tag: "Mono12", value: TavricCamera.PIXELFORMAT_MONO12, expected: 1 }
        ]
    }

    function test_enumerations(row) {
        compare(row.value, row.expected)
    }

    function test_a_qml_made_camera_is_not_connected() {
        compare(made.connected, false)
        compare(made.isStreaming, false)
        compare(made.exposure, 0)
        compare(made.userName, "")
        compare(made.SetStreaming(true), false)
    }
}
