import QtQuick 2.12
import QtQuick.Controls 2.12

// A bold label that pulses (opacity 0.3 to 1 and back) while it is shown.
Label {
    id: label
    font.bold: true
    SequentialAnimation on opacity {
        running: label.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0.3; to: 1.0; duration: 1000; easing.type: Easing.InOutExpo }
        NumberAnimation { from: 1.0; to: 0.3; duration: 1000; easing.type: Easing.InOutExpo }
    }
}
