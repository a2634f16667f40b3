import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The image view's display options as panels: every control starts from
// the property of `target` (the image view) it mirrors and writes it back on
// each change, so the view's own menu and these panels always agree.
ColumnLayout {
    id: root

    property var target
    property bool alwaysFirstOrderMoment: false

    readonly property alias colormapIndex: colormapBox.currentIndex
    readonly property alias highlightIntensityLimitsVisible: highlightBox.checked
    readonly property alias centroidVisible: centroidBox.checked
    readonly property alias peakVisible: peakBox.checked
    readonly property alias ipVisible: ipBox.checked
    readonly property alias diameterVisible: diameterBox.checked
    readonly property alias diameterTypeIndex: diameterTypeBox.currentIndex
    readonly property alias intensityVisible: intensityBox.checked
    readonly property alias pixelUnitVisible: pixelUnitBox.checked

    GroupBox {
        Layout.fillWidth: true
        title: "Color Map"

        ComboBox {
            id: colormapBox

            objectName: "colormapBox"
            implicitWidth: 300
            model: ["None", "Jet", "Turbo", "Rainbow-Short", "Rainbow-Long", "Thermal", "Cool-Warm", "Viridis"]
            currentIndex: root.target.colormapIndex
            onActivated: root.target.colormapIndex = index
        }
    }
    GroupBox {
        Layout.fillWidth: true
        title: "Highlight Intensity Limits"

        CheckBox {
            id: highlightBox

            objectName: "highlightBox"
            checked: root.target.highlightIntensityLimitsVisible
            onToggled: root.target.highlightIntensityLimitsVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        title: "Draw Centroid"

        CheckBox {
            id: centroidBox

            objectName: "centroidBox"
            checked: root.target.centroidVisible
            onToggled: root.target.centroidVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        title: "Draw Peak"

        CheckBox {
            id: peakBox

            objectName: "peakBox"
            checked: root.target.peakVisible
            onToggled: root.target.peakVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        title: "Draw Target Point"

        CheckBox {
            id: ipBox

            objectName: "ipBox"
            checked: root.target.ipVisible
            onToggled: root.target.ipVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        visible: !root.alwaysFirstOrderMoment
        title: "Draw Diameter"

        CheckBox {
            id: diameterBox

            objectName: "diameterBox"
            enabled: !profiler1.firstOrderMomentOnly
            checked: root.target.diameterVisible
            onToggled: root.target.diameterVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        visible: !root.alwaysFirstOrderMoment
        title: "Diameter Type"

        ComboBox {
            id: diameterTypeBox

            objectName: "diameterTypeBox"
            enabled: diameterBox.checked
            model: ["D4σ", "FWHM", "1/e²"]
            currentIndex: root.target.diameterTypeIndex
            onActivated: root.target.diameterTypeIndex = index
        }
    }
    GroupBox {
        Layout.fillWidth: true
        visible: !root.alwaysFirstOrderMoment
        title: "Draw Intensity"

        CheckBox {
            id: intensityBox

            objectName: "intensityBox"
            enabled: !profiler1.firstOrderMomentOnly
            checked: root.target.intensityVisible
            onToggled: root.target.intensityVisible = checked
        }
    }
    GroupBox {
        Layout.fillWidth: true
        title: "Draw Unit"

        CheckBox {
            id: pixelUnitBox

            objectName: "pixelUnitBox"
            checked: root.target.pixelUnitVisible
            onToggled: root.target.pixelUnitVisible = checked
        }
    }
}
