import QtQuick 2.12
import QtQuick.Window 2.12

// The main window until the application's own QML arrives: it finishes the
// start-up once it is complete.
Window {
    visible: true
    width: 800
    height: 600
    title: "Halo Meter"

    Component.onCompleted: backend.InitQml()
}
