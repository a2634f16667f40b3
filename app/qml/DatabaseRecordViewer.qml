import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.platform 1.1 as Platform
import "CaptureNames.js" as CaptureNames
import "DatabaseTexts.js" as Texts

// The "Manage" page of the database window: the streaming runs on a
// calendar, the runs of the chosen day as buttons, the history range slider,
// and loading or exporting the picked range. A right click on a day or a run
// offers its export and removal (through the window's `removeRecordPopup`).
Pane {
    id: root

    property bool renewRangeTimerRunning: false
    property alias calendar: calendar
    property alias historyController: controller
    property alias exportDialog: exportDialog
    property alias runMenu: runMenu
    // The run list as Dates, parsed once per change of both lists.
    readonly property var runs: Texts.parseRuns(backend.databaseStartTimeList, backend.databaseEndTimeList)
    readonly property var runStarts: runs.map(function (r) { return r.start })
    // The runs of the chosen day (positions in the run list).
    property var dayRuns: []

    function renewRange() { controller.renewRange() }

    function refreshDateHighlighting() {
        calendar.resetPickedDateA()
        calendar.pickedDateA = Texts.monthMarks(runStarts, calendar.year, calendar.month)
        calendar.resetPickedDateB()
        calendar.updatePickedDate()
        calendar.prevMonthEnabled = Texts.runsBeyondMonth(runStarts, calendar.year, calendar.month, -1)
        calendar.nextMonthEnabled = Texts.runsBeyondMonth(runStarts, calendar.year, calendar.month, 1)
    }

    function showDayRuns() {
        dayRuns = calendar.date > 0 ? Texts.runsOfDay(runStarts, calendar.year, calendar.month, calendar.date) : []
    }

    // The range of the chosen day: the first run's start to the last run's
    // end; null without runs.
    function dayRange() {
        if (dayRuns.length === 0)
            return null
        var last = Texts.rangeUpTo(runs[dayRuns[dayRuns.length - 1]], new Date())
        return { start: runs[dayRuns[0]].start, end: last.end }
    }

    function pickLater(start, end) { Qt.callLater(controller.pickRange, start, end) }

    function exportRange(range) {
        if (range !== null)
            exportDialog.saveopen(range.start, Texts.rangeUpTo(range, new Date()).end)
    }
    function removeRange(range) {
        if (range !== null)
            removeRecordPopup.show(range.start, Texts.rangeUpTo(range, new Date()).end)
    }

    Timer {
        interval: 1000
        repeat: true
        running: root.renewRangeTimerRunning
        onTriggered: root.renewRange()
    }

    Platform.FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        property date start
        property date end
        title: "Export Data"
        fileMode: Platform.FileDialog.SaveFile
        modality: Qt.ApplicationModal
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        // Proposes "data_" and the range's start in the home folder (the
        // export appends ".csv").
        function saveopen(s, e) {
            start = s
            end = e
            var proposal = CaptureNames.proposal(folder, "data", s)
            currentFile = proposal
            open()
            // The dialog made by open() takes the file only once it exists.
            currentFile = proposal
        }
        onAccepted: backend.ExportHistoryToCsv(start, end, file)
    }

    Connections {
        target: backend
        function onDatabaseListChanged() {
            root.refreshDateHighlighting()
            root.showDayRuns()
        }
    }

    CustomMenu {
        id: runMenu
        objectName: "runMenu"
        property var range: null
        function openFor(r) {
            range = r
            popup()
        }
        MenuItem { text: "Export to .csv"; onTriggered: root.exportRange(runMenu.range) }
        MenuItem { text: "Remove"; onTriggered: root.removeRange(runMenu.range) }
    }

    ColumnLayout {
        anchors.fill: parent

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Frame {
                Layout.preferredWidth: 300
                Layout.fillHeight: true
                padding: 1
                CalendarViewer {
                    id: calendar
                    objectName: "calendar"
                    anchors.fill: parent
                    pickedDateAColor: Style.yellow
                    pickedDateBColor: Style.red
                    onMonthChanged: root.refreshDateHighlighting()
                    onYearChanged: root.refreshDateHighlighting()
                    onVisibleChanged: if (visible) root.showDayRuns()
                    onClicked: {
                        root.showDayRuns()
                        var range = root.dayRange()
                        if (mouse.button === Qt.RightButton)
                            runMenu.openFor(range)
                        else if (range !== null)
                            root.pickLater(range.start, range.end)
                    }
                    Component.onCompleted: root.refreshDateHighlighting()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Frame {
                    objectName: "runPane"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: root.dayRuns.length > 0
                    ColumnLayout {
                        anchors.fill: parent
                        Label { text: "Streaming On-Off Records"; font.bold: true }
                        ScrollView {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            ColumnLayout {
                                width: parent.width
                                Repeater {
                                    model: root.dayRuns
                                    ObjectLabelButton {
                                        objectName: "runButton"
                                        readonly property var range: root.runs[modelData]
                                        Layout.fillWidth: true
                                        backgroundColor: Style.yellow
                                        foregroundColor: Style.darkMode ? "black" : "white"
                                        iconVisible: false
                                        text: Texts.runText(range.start, range.end)
                                        onClicked: root.pickLater(range.start, Texts.rangeUpTo(range, new Date()).end)
                                        onRightClicked: runMenu.openFor(range)
                                    }
                                }
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true; visible: root.dayRuns.length === 0 }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    font.weight: Font.Light
                    wrapMode: Text.Wrap
                    text: "* Pick a time range and load to view, or right-click for more options."
                }
            }
        }

        HistoryViewController {
            id: controller
            objectName: "historyController"
            Layout.fillWidth: true
            runs: root.runs
        }

        RowLayout {
            Layout.fillWidth: true
            readonly property bool rangeValid: backend.historyViewStartTime < backend.historyViewEndTime
            Button {
                objectName: "loadButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Load"
                enabled: parent.rangeValid
                onClicked: {
                    if (!backend.isHistoryViewMode)
                        backend.SwitchAppToAutoAlignHistoryViewer()
                    controller.load()
                }
            }
            Button {
                objectName: "exportButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Export to .csv"
                enabled: parent.rangeValid
                onClicked: exportDialog.saveopen(backend.historyViewStartTime, backend.historyViewEndTime)
            }
        }
    }
}
