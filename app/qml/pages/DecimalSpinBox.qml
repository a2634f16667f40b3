import QtQuick 2.12
import QtQuick.Controls 2.12

// A spin box of one-decimal values over an integer SpinBox of tenths. It
// shows `realValue` and reports an edit with `edited`; the owner writes the
// value on.
SpinBox {
    id: root

    property real realValue
    property real realFrom
    property real realTo
    property real realStep: 1
    property string unit: ""

    signal edited(real value)

    editable: true
    from: Math.round(realFrom * 10)
    to: Math.round(realTo * 10)
    stepSize: Math.max(1, Math.round(realStep * 10))
    value: Math.round(realValue * 10)
    textFromValue: function (v) { return (v / 10).toFixed(1) + (unit === "" ? "" : " " + unit) }
    valueFromText: function (text) { return Math.round(parseFloat(text) * 10) }
    validator: RegExpValidator { regExp: /-?\d*(\.\d?)?\s*\S*/ }
    onValueModified: edited(value / 10)
}
