import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// A fraction shown in percent: a one-decimal spin box followed by "%", a
// snapping slider and "Maximum: 100%". Both ask with `edited(fraction)`;
// the page writes the property, which `fraction` follows.
ColumnLayout {
    id: root

    property string label
    property real fraction
    property real minimumPercent: 0

    signal edited(real fraction)

    RowLayout {
        Label {
            visible: root.label !== ""
            text: root.label
        }
        FloatSpinBox {
            objectName: "percentSpinBox"
            decimal: 1
            from: Math.round(root.minimumPercent * scale)
            to: 100 * scale
            value: Math.round(root.fraction * 100 * scale)
            onValueModified: root.edited(realValue / 100)
        }
        Label { text: "%" }
    }
    Slider {
        objectName: "percentSlider"
        Layout.fillWidth: true
        from: root.minimumPercent
        to: 100
        stepSize: 0.1
        snapMode: Slider.SnapAlways
        value: root.fraction * 100
        onMoved: root.edited(value / 100)
    }
    Label { text: "Maximum: 100%" }
}
