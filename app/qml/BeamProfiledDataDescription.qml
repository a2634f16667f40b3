import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Data Description" window until its own file arrives.
CustomWindow {
    title: "Data Description"
    width: 640
    height: 480
    content_: Label { text: "Data Description" }
}
