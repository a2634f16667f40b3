import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12

// The "Settings" window: the loaded settings and their manager in the
// header, a page list on the left and the seven option pages on the right.
// The camera and analysis pages are off in history view mode; every page is
// off while the main window is busy (`enabled` false). Every close saves the
// settings under the loaded name.
CustomWindow {
    id: settingsWindow
    readonly property int imageAcquisitionOptionsIndex: 0
    readonly property int noiseReductionOptionsIndex: 1
    readonly property int profilingOptionsIndex: 2
    readonly property int beamImageIndex: 3
    readonly property int programmaticAccessIndex: 4
    readonly property int environmentIndex: 5
    readonly property int eventsIndex: 6
    readonly property var pageNames: ["Device", "Noise Reduction", "Profiling", "Visualization", "Server", "General",
                                      "Events"]
    readonly property alias settingsManager: settingsManager
    // The image view the "Visualization" page sets up.
    property Item imagingView: imaging
    property int pageIndex: 0
    property bool shownOnce: false
    onVisibleChanged: if (visible) shownOnce = true

    function pageEnabled(index) {
        return enabled && (index >= programmaticAccessIndex || !backend.isHistoryViewMode)
    }
    function getIndex() { return pageIndex }
    function setIndex(index) { pageIndex = index }
    function open(index) {
        setIndex(index)
        show()
    }
    function openWithSettingsManager() {
        show()
        settingsManager.open()
    }

    title: "Settings"
    width: 800
    // Within a smaller screen (1280 x 800, say); its pages scroll.
    height: Math.min(800, Screen.desktopAvailableHeight)
    minimumWidth: 500
    minimumHeight: 500
    maximumWidth: 1200
    maximumHeight: 1200
    maximizeButtonVisible: false
    enableDefaultMaximizeButton: false
    menuBar_: Label {
        text: "Settings"
        color: Style.foreBackground
        verticalAlignment: Text.AlignVCenter
        leftPadding: 4
    }

    header_: Pane {
        implicitHeight: 46
        padding: 8
        background: Rectangle { color: Style.surfaceVariant }
        RowLayout {
            anchors.fill: parent
            Label {
                objectName: "currentSettingsLabel"
                text: "Current Settings: " + backend.loadedSettingsName
                color: Style.foreSurfaceVariant
            }
            Item { Layout.fillWidth: true }
            RoundButton {
                id: manageButton
                objectName: "manageSettingsButton"
                text: "Manage Settings"
                flat: true
                implicitHeight: 30
                enabled: settingsWindow.enabled
                contentItem: Label {
                    text: manageButton.text
                    color: manageButton.hovered ? Style.forePrimary : Style.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onPressed: settingsManager.open()
            }
        }
    }

    content_: Item {
        RowLayout {
            anchors.fill: parent
            spacing: 0

            ScrollView {
                Layout.fillHeight: true
                Layout.preferredWidth: pageList.implicitWidth
                clip: true
                ColumnLayout {
                    id: pageList
                    spacing: 0
                    Repeater {
                        model: settingsWindow.pageNames
                        delegate: ObjectLabelButton {
                            objectName: "pageButton" + index
                            text: modelData
                            iconVisible: false
                            enabled: settingsWindow.pageEnabled(index)
                            backgroundColor: index === settingsWindow.pageIndex ? Style.primaryContainer
                                                                                : Style.background
                            foregroundColor: index === settingsWindow.pageIndex ? Style.forePrimaryContainer
                                                                                : Style.foreBackground
                            onClicked: settingsWindow.setIndex(index)
                        }
                    }
                }
            }
            StackLayout {
                id: pages
                objectName: "settingsPages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                currentIndex: settingsWindow.pageIndex

                // The option pages show the objects' state and keep none of
                // their own: they are made when the window first shows.
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(0)
                    sourceComponent: ImageAcquisitionOptions { objectName: "devicePage" }
                    onLoaded: item.settingsWindow = settingsWindow
                }
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(1)
                    sourceComponent: NoiseReductionOptions { objectName: "noiseReductionPage" }
                }
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(2)
                    sourceComponent: ProfilingOptions { objectName: "profilingPage" }
                }
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(3)
                    sourceComponent: VisualizationOptions {
                        objectName: "visualizationPage"
                        imaging: settingsWindow.imagingView
                    }
                }
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(4)
                    sourceComponent: ProgrammaticAccessOptions { objectName: "serverPage" }
                }
                // Made at once: it follows every settings load and save.
                EnvironmentPage { objectName: "generalPage"; enabled: settingsWindow.pageEnabled(5) }
                Loader {
                    active: settingsWindow.shownOnce
                    enabled: settingsWindow.pageEnabled(6)
                    sourceComponent: EventOptions { objectName: "eventsPage" }
                }
            }
        }

        BusyIndicator {
            objectName: "settingsBusyIndicator"
            anchors.centerIn: parent
            width: 0.1 * Math.min(settingsWindow.width, settingsWindow.height)
            height: width
            visible: !settingsWindow.enabled
            running: visible
        }
    }

    SettingsManagerDialog { id: settingsManager }

    Connections {
        target: backend
        function onDelegateQmlOpenAddNewSettings() {
            settingsWindow.show()
            settingsManager.openWithAddNewSettings()
        }
    }

    onClosing: backend.SaveConfigSettings(backend.loadedSettingsName)
}
