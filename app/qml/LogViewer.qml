import QtQuick 2.12
import QtQuick.Controls 2.12

// The "System Log" window until its own file arrives.
CustomWindow {
    title: "System Log"
    width: 640
    height: 480
    content_: Label { text: "System Log" }
}
