import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "Noise Reduction" page: the profiler's filters. The controls under a
// switch are enabled only while it is on.
ScrollView {
    id: root

    readonly property alias resetConfirmation: resetConfirmation

    clip: true
    contentWidth: availableWidth

    ResetConfirmation {
        id: resetConfirmation

        text: "Are you sure you want to reset noise reduction settings?"
        onConfirmed: backend.ResetNoiseReductionSettings()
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
            title: "Low-pass Filter"

            Switch {
                objectName: "lowpassSwitch"
                checked: profiler1.lowpassFilterEnabled
                onToggled: profiler1.lowpassFilterEnabled = checked
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Background Removal"

            ColumnLayout {
                anchors.fill: parent

                Switch {
                    id: backgroundSwitch

                    objectName: "backgroundSwitch"
                    checked: profiler1.backgroundRemovalEnabled
                    onToggled: profiler1.backgroundRemovalEnabled = checked
                }
                PercentControl {
                    objectName: "backgroundOffset"
                    enabled: backgroundSwitch.checked
                    label: "Offset"
                    minimumPercent: 0.1
                    fraction: profiler1.backgroundRemovalFactor
                    onEdited: profiler1.backgroundRemovalFactor = fraction
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Median Filter"

            ColumnLayout {
                anchors.fill: parent

                Switch {
                    id: medianSwitch

                    objectName: "medianSwitch"
                    checked: profiler1.medianFilterEnabled
                    onToggled: profiler1.medianFilterEnabled = checked
                }
                RowLayout {
                    enabled: medianSwitch.checked

                    Label { text: "Kernel Size" }
                    IntSpinBox {
                        objectName: "kernelSizeBox"
                        from: 3
                        to: 21
                        value: profiler1.medianFilterKernelSize
                        onValueModified: profiler1.medianFilterKernelSize = value
                    }
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Threshold"

            ColumnLayout {
                anchors.fill: parent

                Switch {
                    id: thresholdSwitch

                    objectName: "thresholdSwitch"
                    checked: profiler1.thresholdEnabled
                    onToggled: profiler1.thresholdEnabled = checked
                }
                ColumnLayout {
                    enabled: thresholdSwitch.checked

                    RowLayout {
                        Label { text: "Gaussian Filter Sigma" }
                        FloatSpinBox {
                            objectName: "sigmaBox"
                            decimal: 1
                            from: 0
                            to: 3 * scale
                            value: Math.round(profiler1.thresholdGaussianSigma * scale)
                            onValueModified: profiler1.thresholdGaussianSigma = realValue
                        }
                    }
                    PercentControl {
                        objectName: "thresholdPercent"
                        label: "Threshold"
                        fraction: profiler1.sensorThreshold
                        onEdited: profiler1.sensorThreshold = fraction
                    }
                    Label { text: "* If you do not want to do a Gaussian filter, set Sigma to 0." }
                }
            }
        }
    }
}
