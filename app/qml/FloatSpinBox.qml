import QtQuick 2.12
import "NumberText.js" as NumberText

// A fixed-point spin box: the integer value holds the real value times
// 10^decimal; from, to, value and stepSize are set in those scaled units.
IntSpinBox {
    id: control
    property int decimal: 1
    readonly property real scale: Math.pow(10, decimal)
    readonly property real realValue: value / scale

    from: 0
    value: 10
    to: 100 * scale
    maximumTextLength: NumberText.digits(to) + decimal + 2

    validator: DoubleValidator {
        bottom: Math.min(control.from, control.to) / control.scale
        top: Math.max(control.from, control.to) / control.scale
        decimals: control.decimal
        notation: DoubleValidator.StandardNotation
        locale: control.locale.name
    }

    textFromValue: function(v, locale) {
        return Number(v / control.scale).toLocaleString(locale, 'f', control.decimal)
    }
    valueFromText: function(text, locale) {
        return Math.round(Number.fromLocaleString(locale, text) * control.scale)
    }
}
