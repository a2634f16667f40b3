import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Camera Selection" window until its own file arrives.
CustomWindow {
    title: "Camera Selection"
    width: 640
    height: 480
    content_: Label { text: "Camera Selection" }
    property int index: 1
}
