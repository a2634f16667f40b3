import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// One value of the pending ROI: a labelled integer spin box over a slider.
// The spin box acts when edited, the slider while it moves; both only ask
// (`changeRequested`), the window decides and the control shows `value`.
ColumnLayout {
    id: root

    property string label
    property int value
    property int from
    property int to
    property int stepSize: 1

    signal changeRequested(int value)

    RowLayout {
        Label {
            Layout.preferredWidth: 60
            text: root.label
        }
        IntSpinBox {
            objectName: root.label + "SpinBox"
            Layout.fillWidth: true
            from: root.from
            to: root.to
            stepSize: root.stepSize
            value: root.value
            onValueModified: root.changeRequested(value)
        }
    }
    Slider {
        objectName: root.label + "Slider"
        Layout.fillWidth: true
        from: root.from
        to: root.to
        stepSize: root.stepSize
        value: root.value
        onMoved: root.changeRequested(Math.round(value))
    }
}
