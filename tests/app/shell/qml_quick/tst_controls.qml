import QtQuick 2.12
import QtQuick.Controls 2.12
import QtTest 1.2
import "qrc:/"
import "qrc:/NumberText.js" as NumberText

// The shared spin boxes: the field's length limit and the fixed-point text.
TestCase {
    name: "Controls"
    when: windowShown
    width: 400
    height: 300

    IntSpinBox { id: intBox; to: 65535; value: 0 }
    FloatSpinBox { id: floatBox; y: 60; decimal: 1; to: 1000 }
    // The ROI window's centre X, in a locale that groups digits.
    IntSpinBox { id: groupedBox; y: 120; from: -1224; to: 1224; value: -1192; locale: Qt.locale("en_US") }
    FloatSpinBox { id: groupedFloatBox; y: 180; decimal: 1; from: -99999990; to: 99999990; locale: Qt.locale("en_US") }

    function test_digits_data() {
        return [
            { tag: "9", n: 9, k: 1 }, { tag: "10", n: 10, k: 2 }, { tag: "99", n: 99, k: 2 },
            { tag: "100", n: 100, k: 3 }, { tag: "65535", n: 65535, k: 5 },
            { tag: "0", n: 0, k: 0 }, { tag: "-5", n: -5, k: 0 }
        ]
    }
    function test_digits(data) {
        compare(NumberText.digits(data.n), data.k)
    }

    function test_int_field_takes_digits_of_to_plus_one() {
        compare(intBox.contentItem.maximumLength, 6)
        intBox.contentItem.forceActiveFocus()
        intBox.contentItem.selectAll()
        for (var i = 0; i < 7; ++i)
            keyClick(Qt.Key_1)
        verify(intBox.contentItem.text.length <= 6)
    }

    // The sign and the group separators are not cut from the text shown.
    function test_grouped_text_is_shown_whole_data() {
        return [
            { tag: "int -1192", box: groupedBox, value: -1192, text: "-1,192" },
            { tag: "int 1224", box: groupedBox, value: 1224, text: "1,224" },
            { tag: "float -9999999.0", box: groupedFloatBox, value: -99999990, text: "-9,999,999.0" }
        ]
    }
    function test_grouped_text_is_shown_whole(data) {
        data.box.value = data.value
        compare(data.box.contentItem.text, data.text)
        compare(data.box.displayText, data.text)
    }

    function test_float_box_shows_scaled_value_in_locale() {
        floatBox.value = 123
        compare(floatBox.displayText, Number(12.3).toLocaleString(floatBox.locale, 'f', 1))
        compare(floatBox.realValue, 12.3)
        floatBox.increase()
        compare(floatBox.value, 124)
        compare(floatBox.displayText, Number(12.4).toLocaleString(floatBox.locale, 'f', 1))
        // to 1000 (100.0) holds four digits, the fraction and two more.
        compare(floatBox.contentItem.maximumLength, 4 + 1 + 2)
    }

    function test_float_box_reads_typed_text() {
        compare(floatBox.valueFromText(Number(7.5).toLocaleString(floatBox.locale, 'f', 1), floatBox.locale), 75)
    }
}
