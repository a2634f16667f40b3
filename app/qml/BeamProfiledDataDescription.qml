import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14

// "Data Description...": what each value of the data sheet means.
CustomWindow {
    id: window
    width: 650
    height: 720
    title: "Data Description"

    function open() {
        show()
        raise()
        requestActivate()
    }

    readonly property var entries: [
        ["Clip-level", "User-defined threshold value to limit of clip the intensity values of a signal."
            + " It is based on the range of the sensor." + "\n"
            + "Clip-level affects the following values: Clip-level irradiation area, Clip-level average power density, Flatness, Uniformity"],
        ["Centroid (First order moments)", "Location of the beam center in Cartesian coordinates relative to the sensor's center. The beam center is determined by the weighted intensity of the pixels."],
        ["Target Position & Error", "The distance between the user-defined target position and the centroid of the beam is defined as an error."],
        ["Diameter", "Extent of a circular power density distribution, based on the second order moments."],
        ["D4σ (Beam widths)", "Four times the square root of the second order moments of the power density distribution about the centroid."],
        ["FWHM", "Beam width where the intensity falls to half(50%) of its maximum value."],
        ["1/e²", "Beam width where the intensity falls to 1/e²(13.5%) of its maximum value."],
        ["Ellipse", "Orientation angle between the x-axis and the principal axis of the beam's power density distribution."],
        ["Ellipticity", "Ratio between the minor and major beam widths."],
        ["Eccentricity", "Square root of (1 - Ellipticity * Ellipticity)"],
        ["Power", "The sum of all intensities detected by the sensor. Each intensity is normalized to 0-1."],
        ["Maximum Power Density", "The most frequently occurring intensity above 13.5% of detected maximum intensity. Each intensity is normalized to 0-1."],
        ["Clip-level Irradiation Area", "The area where the intensity above the clip-level is detected by the sensor. Each intensity is normalized to 0-1."],
        ["Clip-level Average Power Density", "Average intensity of clip-level irradiation area. Each intensity is normalized to 0-1."],
        ["Flatness", "Clip-level average power density divided by the highest detected intensity."],
        ["Uniformity", "Normalized root mean square deviation of power density distribution from its clip-level average value."],
        ["Plateau Uniformity", "Ratio between the FWHM and maximum power density."],
        ["Cross-sectional Area", "π/4 * (Major width) * (Minor width)"],
        ["Peak", "Highest intensity detected."],
        ["Edge Steepness", "The difference between the irradiation areas of clip-levels 0.1 and 0.9 divided by the 0.1 irradiation area."]
    ]

    content_: ScrollView {
        id: scroll
        clip: true
        ColumnLayout {
            width: scroll.availableWidth
            spacing: 6
            Repeater {
                objectName: "descriptions"
                model: window.entries
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    SelectableText { text: modelData[0]; font.bold: true; Layout.fillWidth: true }
                    SelectableText { text: modelData[1]; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                }
            }
            SelectableText {
                Layout.fillWidth: true
                Layout.margins: 8
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.WordWrap
                font.weight: Font.Light
                text: "* The profiling data presented in this software has been calculated in accordance with ISO 11146 and ISO 13694 standards."
            }
        }
    }
}
