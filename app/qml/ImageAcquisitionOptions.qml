import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "SensorGeometry.js" as Geometry

// The device page of the settings window: the connected camera's identity,
// sensor, trigger, frame rate, exposure, gain and outputs. Every control
// shows a property of `cam1` or `backend` and writes it back; the page keeps
// nothing of its own.
ScrollView {
    id: root

    // The window the ROI window stays in front of.
    property var settingsWindow: null
    readonly property alias roiWindow: roiWindow
    readonly property bool brightnessRunning: backend.autoExposure || backend.autoGain

    clip: true
    contentWidth: availableWidth
    // Shown whenever the page is longer than its window: the wheel over its
    // spin boxes and sliders turns them, not the page.
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    rightPadding: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0

    function setFps(value) {
        cam1.fps = value
        profiler1.resetRealFps()
    }

    function openRoiWindow() {
        if (roiWindow.visible)
            roiWindow.close()
        roiWindow.transientParent = settingsWindow
        roiWindow.reload()
        roiWindow.show()
    }

    CameraSensorSetupWindow { id: roiWindow }

    ColumnLayout {
        width: root.availableWidth
        spacing: 8

        GroupBox {
            Layout.fillWidth: true

            GridLayout {
                columns: 3
                anchors.fill: parent

                Label { text: "S/N" }
                Label {
                    objectName: "serialLabel"
                    Layout.columnSpan: 2
                    font.italic: true
                    text: cam1.connected ? cam1.serialNumber : "N/A"
                }
                Label { text: "Device Alias" }
                TextField {
                    id: aliasField
                    objectName: "aliasField"
                    Layout.fillWidth: true
                    enabled: cam1.connected
                    text: cam1.userName
                }
                Button {
                    objectName: "aliasButton"
                    text: "Set"
                    enabled: cam1.connected
                    onClicked: cam1.userName = aliasField.text
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Image Sensor Settings"

            ColumnLayout {
                anchors.fill: parent

                Label { objectName: "statusLine"; text: Geometry.sensorStatusLine(cam1) }
                Label { objectName: "roiLine"; text: Geometry.roiLine(cam1) }
                Button {
                    objectName: "roiButton"
                    text: "Change ROI and Pixel Binning"
                    onClicked: root.openRoiWindow()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            GroupBox {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Acquisition Trigger"

                ColumnLayout {
                    anchors.fill: parent
                    enabled: cam1.connected && !cam1.isStreaming

                    RadioButton {
                        objectName: "triggerAuto"
                        text: "Auto"
                        checked: !cam1.triggerMode
                        onClicked: cam1.triggerMode = false
                    }
                    RadioButton {
                        objectName: "triggerExternal"
                        text: "External Trigger"
                        checked: cam1.triggerMode
                        onClicked: cam1.triggerMode = true
                    }
                }
            }
            GroupBox {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Trigger Activation"

                ComboBox {
                    objectName: "triggerActivation"
                    implicitWidth: 300
                    enabled: cam1.triggerMode && cam1.connected
                    model: ["Rising Edge", "Falling Edge", "Any Edge"]
                    currentIndex: cam1.triggerActivation
                    onActivated: cam1.triggerActivation = index
                }
            }
        }
        Label {
            visible: cam1.isStreaming
            text: "* Triggers cannot be changed while the camera is streaming."
        }

        GroupBox {
            Layout.fillWidth: true
            title: "FPS"

            ColumnLayout {
                anchors.fill: parent
                enabled: cam1.connected

                FloatSpinBox {
                    objectName: "fpsSpinBox"
                    decimal: 1
                    from: 1 * scale
                    to: Math.floor(cam1.fpsMax) * scale
                    stepSize: 1 * scale
                    value: Math.round(cam1.fps * scale)
                    onValueModified: root.setFps(realValue)
                }
                CameraValueSlider {
                    objectName: "fpsSlider"
                    Layout.fillWidth: true
                    from: 1
                    to: Math.floor(cam1.fpsMax)
                    stepSize: 1
                    shownValue: cam1.fps
                    onReleased: root.setFps(value)
                }
                Label { text: "Maximum: " + Math.floor(cam1.fpsMax) }
                Label { text: "* Actual fps may be lower depending on system conditions." }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Exposure"

            ColumnLayout {
                anchors.fill: parent

                RowLayout {
                    FloatSpinBox {
                        objectName: "exposureSpinBox"
                        enabled: !backend.autoExposure && cam1.connected
                        decimal: 1
                        from: Math.round(cam1.exposureMin * scale)
                        to: Math.round(cam1.exposureMax * scale)
                        stepSize: 10 * scale
                        value: Math.round(cam1.exposure * scale)
                        onValueModified: cam1.exposure = realValue
                    }
                    Label { text: "μs" }
                }
                CameraValueSlider {
                    objectName: "exposureSlider"
                    Layout.fillWidth: true
                    enabled: !backend.autoExposure && cam1.connected
                    from: cam1.exposureMin
                    to: Math.round(cam1.exposureMax * 10) / 10
                    stepSize: 0.5
                    shownValue: cam1.exposure
                    onReleased: cam1.exposure = value
                }
                Label { text: "Maximum: " + Math.round(cam1.exposureMax * 10) / 10 + "μs" }
                Button {
                    objectName: "autoExposureButton"
                    text: backend.autoExposure ? "Stop Auto Brightness" : "Auto Exposure Once"
                    enabled: backend.autoExposure ? cam1.connected : cam1.connected && cam1.isStreaming
                    onClicked: backend.autoExposure ? backend.StopBrightnessOptimized()
                                                    : backend.StartExposureOptimized()
                }
            }
        }

        GroupBox {
            Layout.fillWidth: true
            title: "Gain"

            ColumnLayout {
                anchors.fill: parent

                RowLayout {
                    FloatSpinBox {
                        objectName: "gainSpinBox"
                        enabled: !backend.autoGain && cam1.connected
                        decimal: 1
                        from: Math.round(cam1.gainMin * scale)
                        to: Math.round(cam1.gainMax * scale)
                        stepSize: 0.5 * scale
                        value: Math.round(cam1.gain * scale)
                        onValueModified: cam1.gain = realValue
                    }
                    Label { text: "db" }
                }
                CameraValueSlider {
                    objectName: "gainSlider"
                    Layout.fillWidth: true
                    enabled: !backend.autoGain && cam1.connected
                    from: cam1.gainMin
                    to: Math.round(cam1.gainMax * 10) / 10
                    stepSize: 0.5
                    shownValue: cam1.gain
                    onReleased: cam1.gain = value
                }
                Label { text: "Maximum: " + Math.round(cam1.gainMax * 10) / 10 + "db" }
                Label { text: "* Digital gain starting from 25." }
                Button {
                    objectName: "autoGainButton"
                    text: backend.autoGain ? "Stop Auto Brightness" : "Auto Gain Once"
                    enabled: backend.autoGain ? cam1.connected : cam1.connected && cam1.isStreaming
                    onClicked: backend.autoGain ? backend.StopBrightnessOptimized() : backend.StartGainOptimized()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            GroupBox {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "Strobe Output"

                Switch {
                    objectName: "strobeSwitch"
                    enabled: cam1.connected
                    checked: cam1.optoStrobeOutputEnabled
                    onToggled: cam1.optoStrobeOutputEnabled = checked
                }
            }
            GroupBox {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: "2.5V Voltage Output"

                Switch {
                    objectName: "voltageSwitch"
                    enabled: cam1.connected
                    checked: cam1.voltageExternalEnabled
                    onToggled: cam1.voltageExternalEnabled = checked
                }
            }
        }
    }
}
