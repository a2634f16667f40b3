import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Layout Manager" window until its own file arrives.
CustomWindow {
    title: "Layout Manager"
    width: 640
    height: 480
    content_: Label { text: "Layout Manager" }
}
