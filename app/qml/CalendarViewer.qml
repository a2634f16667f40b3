import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "DatabaseTexts.js" as Texts

// A month calendar: "<" and ">" page through the months, a click on a day
// chooses it, and each day carries two optional markers (A at the top right,
// B at the top left) that `updatePickedDate()` shows as the two arrays say.
Pane {
    id: root

    readonly property alias year: calendarState.year
    readonly property alias month: calendarState.month
    readonly property alias date: calendarState.date
    property bool prevMonthEnabled: true
    property bool nextMonthEnabled: true
    property var pickedDateA: emptyMarks()
    property var pickedDateB: emptyMarks()
    property color pickedDateAColor: "red"
    property color pickedDateBColor: "blue"
    readonly property int daysInMonth: Texts.daysInMonth(calendarState.year, calendarState.month)
    readonly property int firstWeekday: new Date(calendarState.year, calendarState.month - 1, 1).getDay()
    readonly property int lastWeekday: new Date(calendarState.year, calendarState.month - 1, daysInMonth).getDay()
    signal clicked(var mouse)

    readonly property var monthNames: ["January", "February", "March", "April", "May", "June", "July", "August",
        "September", "October", "November", "December"]

    QtObject {
        id: calendarState
        property int year: new Date().getFullYear()
        property int month: new Date().getMonth() + 1
        property int date: 0
    }

    function emptyMarks() {
        var marks = []
        for (var i = 0; i < 31; ++i)
            marks.push(false)
        return marks
    }
    function resetPickedDateA() { pickedDateA = emptyMarks() }
    function resetPickedDateB() { pickedDateB = emptyMarks() }
    // Re-reads both arrays into the day buttons (a changed element of an
    // array property notifies nothing).
    function updatePickedDate() {
        shownA = pickedDateA.slice()
        shownB = pickedDateB.slice()
    }
    function pickDate(year, month, date) {
        calendarState.year = year
        calendarState.date = date
        calendarState.month = month
    }
    function previousMonth() {
        if (calendarState.month === 1) {
            calendarState.month = 12
            calendarState.year -= 1
        } else {
            calendarState.month -= 1
        }
    }
    function nextMonth() {
        if (calendarState.month === 12) {
            calendarState.month = 1
            calendarState.year += 1
        } else {
            calendarState.month += 1
        }
    }

    property var shownA: emptyMarks()
    property var shownB: emptyMarks()

    ColumnLayout {
        anchors.fill: parent

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "previousMonth"
                text: "<"
                flat: true
                enabled: root.prevMonthEnabled
                onClicked: root.previousMonth()
            }
            Label {
                objectName: "monthLabel"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.bold: true
                text: root.monthNames[calendarState.month - 1] + " " + calendarState.year
            }
            Button {
                objectName: "nextMonth"
                text: ">"
                flat: true
                enabled: root.nextMonthEnabled
                onClicked: root.nextMonth()
            }
        }

        GridLayout {
            id: grid
            objectName: "dayGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            columns: 7
            columnSpacing: 2
            rowSpacing: 2

            Repeater {
                model: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]
                Label {
                    // Seven equal columns: every cell asks for the same width.
                    Layout.fillWidth: true
                    Layout.preferredWidth: 10
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                }
            }
            Repeater {
                model: root.firstWeekday
                Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 10 }
            }
            Repeater {
                model: root.daysInMonth
                Rectangle {
                    id: dayButton
                    objectName: "day" + day
                    readonly property int day: index + 1
                    readonly property bool markedA: root.shownA[index] === true
                    readonly property bool markedB: root.shownB[index] === true
                    readonly property color face: day === calendarState.date ? Style.primaryContainer : Style.surface
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 10
                    Layout.preferredHeight: 10
                    color: !dayArea.containsMouse ? face
                         : Style.darkMode ? Qt.lighter(face, 1.7) : Qt.darker(face, 1.1)
                    Label {
                        anchors.centerIn: parent
                        text: dayButton.day
                    }
                    Repeater {
                        model: [{ shown: dayButton.markedA, right: true, colour: root.pickedDateAColor },
                                { shown: dayButton.markedB, right: false, colour: root.pickedDateBColor }]
                        Rectangle {
                            objectName: modelData.right ? "markerA" : "markerB"
                            visible: modelData.shown
                            x: modelData.right ? dayButton.width - width : 0
                            width: 10
                            height: 10
                            radius: 5
                            color: Style.foreBackground
                            Rectangle {
                                anchors.centerIn: parent
                                width: 8
                                height: 8
                                radius: 4
                                color: modelData.colour
                            }
                        }
                    }
                    MouseArea {
                        id: dayArea
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: {
                            calendarState.date = dayButton.day
                            root.clicked(mouse)
                        }
                    }
                }
            }
            Repeater {
                model: 6 - root.lastWeekday
                Item { Layout.fillWidth: true; Layout.fillHeight: true; Layout.preferredWidth: 10 }
            }
        }
    }
}
