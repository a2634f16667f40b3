import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "Profiling" page: clip level, averaging, target position, the time
// range of plots and statistics, the pixel to metric conversion and the
// unit of the beam ellipse's angle.
ScrollView {
    id: root

    readonly property alias resetConfirmation: resetConfirmation
    readonly property real pixelSize: cam1.physicalPixelSize * cam1.binning

    clip: true
    contentWidth: availableWidth

    function metric(pixels) {
        return Math.round(pixels * pixelSize * backend.pixelScale * 100) / 100
    }

    ResetConfirmation {
        id: resetConfirmation

        text: "Are you sure you want to reset profiling settings?"
        onConfirmed: backend.ResetProfilingSettings()
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 8

        Button {
            objectName: "resetButton"
            Layout.alignment: Qt.AlignRight
            highlighted: true
            text: "Reset to Default"
            onClicked: resetConfirmation.open()
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Clip-Level"

            PercentControl {
                objectName: "clipLevel"
                anchors.fill: parent
                fraction: profiler1.clipLevel
                onEdited: profiler1.clipLevel = fraction
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Profiles to Average"

            ColumnLayout {
                anchors.fill: parent

                IntSpinBox {
                    objectName: "averageBox"
                    from: 1
                    to: 10
                    value: profiler1.averageCount
                    onValueModified: profiler1.averageCount = value
                }
                Label {
                    objectName: "averageNote"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: profiler1.averageCount === 1
                          ? "* The measured profile is output immediately."
                          : "* The average of " + profiler1.averageCount
                            + " consecutive profiles becomes the final profile data, including error."
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Target Position(𝑝𝑥𝑙)"

            GridLayout {
                anchors.fill: parent
                columns: 2

                Label { text: "𝑥" }
                Label { text: "𝑦" }
                FloatSpinBox {
                    objectName: "ipXBox"
                    decimal: 1
                    from: -1224 * scale
                    to: 1224 * scale
                    value: Math.round(profiler1.ipX * scale)
                    onValueModified: profiler1.ipX = realValue
                }
                FloatSpinBox {
                    objectName: "ipYBox"
                    decimal: 1
                    from: -1024 * scale
                    to: 1024 * scale
                    value: Math.round(profiler1.ipY * scale)
                    onValueModified: profiler1.ipY = realValue
                }
                Label {
                    objectName: "metricLine"
                    Layout.columnSpan: 2
                    text: "Metric(𝜇𝑚): " + root.metric(profiler1.ipX) + " , " + root.metric(profiler1.ipY)
                }
                Button {
                    Layout.columnSpan: 2
                    text: "Set Current Beam Position as Target"
                    onClicked: profiler1.setInterestPoint(profiler1.model.centroidX, profiler1.model.centroidY)
                }
                Button {
                    Layout.columnSpan: 2
                    text: "Set Current Peak Position as Target"
                    onClicked: profiler1.setInterestPoint(profiler1.model.peakX, profiler1.model.peakY)
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Plot & Stats"

            ComboBox {
                objectName: "timeRangeBox"
                implicitWidth: 250
                enabled: !backend.isHistoryViewMode
                model: ["Last 30 seconds", "Last 5 minutes", "Last 15 minutes", "Last 30 minutes", "Last 1 hour",
                        "Last 3 hours", "Last 6 hours", "Last 12 hours", "Last 24 hours", "ALL"]
                currentIndex: backend.modelTimeRangeIndex
                onActivated: backend.modelTimeRangeIndex = index
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Pixel to Metric Conversion"

            GridLayout {
                anchors.fill: parent
                columns: 3

                Switch {
                    objectName: "realMetricSwitch"
                    Layout.columnSpan: 3
                    checked: backend.realMetric
                    onToggled: backend.realMetric = checked
                }
                Label { text: "Pixel Size of Camera" }
                Label {
                    objectName: "pixelSizeLabel"
                    Layout.columnSpan: 2
                    text: Math.round(root.pixelSize * 100) / 100 + " 𝜇𝑚"
                }
                Label { text: "Scale" }
                FloatSpinBox {
                    objectName: "scaleBox"
                    enabled: backend.realMetric
                    decimal: 6
                    from: 0
                    to: 100 * scale
                    value: Math.round(backend.pixelScale * scale)
                    onValueModified: backend.pixelScale = realValue
                }
                Label { text: "x" }
                Label {
                    Layout.columnSpan: 3
                    text: "* Change scale if you are using a magnification lens, etc."
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Beam Ellipse Unit"

            RowLayout {
                RadioButton {
                    objectName: "radiansButton"
                    text: "Radians"
                    checked: !backend.ellipseMetricToDegree
                    onClicked: backend.ellipseMetricToDegree = false
                }
                RadioButton {
                    objectName: "degreeButton"
                    text: "Degree"
                    checked: backend.ellipseMetricToDegree
                    onClicked: backend.ellipseMetricToDegree = true
                }
            }
        }
    }
}
