import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14

// One event condition: what is done, on which value, by how much it may
// differ, and from what. `edited` follows every change the user makes.
RowLayout {
    id: row
    signal edited()
    readonly property int handleType: handleBox.currentIndex
    readonly property int dataTarget: dataBox.currentIndex
    readonly property int comparisonTarget: comparisonBox.currentIndex
    readonly property real threshold: thresholdBox.realValue
    property alias thresholdBox: thresholdBox
    property alias dataBox: dataBox

    function load(handle, data, threshold, comparison) {
        handleBox.currentIndex = Number(handle)
        dataBox.currentIndex = Number(data)
        thresholdBox.value = Math.round(Number(threshold) * 10)
        comparisonBox.currentIndex = Number(comparison)
    }

    ComboBox { id: handleBox; objectName: "handleBox"; Layout.preferredWidth: 140; model: ["Record video"]; onActivated: row.edited() }
    Label { text: " when " }
    ComboBox {
        id: dataBox
        objectName: "dataBox"
        Layout.preferredWidth: 100
        model: ["centroid", "error", "power", "diameter"]
        onActivated: row.edited()
    }
    Label { text: " differs by " }
    FloatSpinBox {
        id: thresholdBox
        objectName: "thresholdBox"
        decimal: 1
        from: 0
        to: 1000000
        stepSize: 10
        editable: true
        onValueModified: row.edited()
    }
    Label { text: " from the " }
    ComboBox {
        id: comparisonBox
        objectName: "comparisonBox"
        Layout.preferredWidth: 140
        model: ["average.", "previous data."]
        onActivated: row.edited()
    }
}
