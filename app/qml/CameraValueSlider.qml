import QtQuick 2.12
import QtQuick.Controls 2.12

// A snapping slider of a camera value that writes only when released
// (`released`), following the value otherwise.
Slider {
    id: root

    property real shownValue

    signal released(real value)

    snapMode: Slider.SnapAlways
    value: shownValue
    onPressedChanged: if (!pressed) root.released(value)
}
