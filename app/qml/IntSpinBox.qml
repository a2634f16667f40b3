import QtQuick 2.12
import QtQuick.Controls 2.12
import "NumberText.js" as NumberText

// An editable integer spin box whose field holds one character more than the
// digits of `to` (room for a sign), and never less than the text shown for
// `from` or `to` (a sign and the locale's group separators: "-1,192").
SpinBox {
    id: control
    from: 0
    value: 1
    to: 100
    stepSize: 1
    editable: true
    // The field's length limit; FloatSpinBox widens it for its fraction.
    property int maximumTextLength: NumberText.digits(to) + 1
    // false: plain digits, for numbers that are names rather than amounts (a
    // port, an MTU), which the locale's group separators would misspell.
    property bool grouped: true

    textFromValue: function (value, locale) {
        return grouped ? Number(value).toLocaleString(locale, "f", 0) : String(Math.round(value))
    }
    valueFromText: function (text, locale) {
        return grouped ? Number.fromLocaleString(locale, text) : parseInt(text, 10)
    }

    validator: IntValidator {
        bottom: Math.min(control.from, control.to)
        top: Math.max(control.from, control.to)
    }

    contentItem: TextInput {
        z: 2
        text: control.textFromValue(control.value, control.locale)
        font: control.font
        color: control.palette.text
        selectionColor: control.palette.highlight
        selectedTextColor: control.palette.highlightedText
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !control.editable
        validator: control.validator
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        maximumLength: Math.max(control.maximumTextLength,
                                control.textFromValue(control.from, control.locale).length,
                                control.textFromValue(control.to, control.locale).length)
    }
}
