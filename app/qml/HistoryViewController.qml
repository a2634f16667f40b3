import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "DatabaseTexts.js" as Texts

// The history range over the recorded time: a range slider from the first to
// the last recorded time (milliseconds) whose handles are moved only by
// `pickRange` and the buttons below it. Every move writes the handle's time
// to `backend`'s history range.
Pane {
    id: root

    property alias slider: slider
    // The recorded runs drawn on the track, {start, end} Dates.
    property var runs: []

    function msOf(date) {
        var ms = date === undefined || date === null ? NaN : date.getTime()
        return isNaN(ms) ? 0 : ms
    }

    function renewRange() {
        var first = msOf(backend.GetFirstRecordedTime())
        var last = msOf(backend.GetLastRecordedTime())
        slider.to = last
        slider.from = first
    }

    function pickRange(startDate, endDate) {
        var startPos = startDate.getTime()
        var endPos = endDate.getTime()
        if ((startPos < slider.from && endPos < slider.from) || startPos > slider.to)
            return
        // The handles' own writes would reach the Backend after the range
        // below (its writers store on the worker) and put the clamped
        // handle times in place of the picked ones.
        slider.picking = true
        if (slider.first.value > endPos) {
            slider.first.value = startPos
            slider.second.value = endPos
        } else {
            slider.second.value = endPos
            slider.first.value = startPos
        }
        slider.picking = false
        backend.SetHistoryViewTimeRange(startDate, endDate)
    }

    function load() { backend.ViewHistory() }

    function fraction(ms) {
        var span = slider.to - slider.from
        return span > 0 ? Math.min(1, Math.max(0, (ms - slider.from) / span)) : 0
    }

    // Horizontal position of a handle's centre in the pane's content.
    function handleX(handle) { return slider.leftPadding + handle.visualPosition * slider.availableWidth }

    function timeText(date) {
        var ms = date === undefined || date === null ? NaN : date.getTime()
        return isNaN(ms) ? "" : Qt.formatDateTime(date, "yy/MM/dd hh:mm:ss.zzz")
    }
    // A handle's time: the history range's own once it is set, else where the
    // handle stands (on opening, at the last recorded time); empty without
    // any record.
    function handleText(rangeTime, handle) {
        if (msOf(rangeTime) !== 0)
            return timeText(rangeTime)
        return slider.to > 0 ? timeText(new Date(handle.value)) : ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: fromLabel.height
            Label {
                id: fromLabel
                objectName: "fromLabel"
                text: " From: " + root.handleText(backend.historyViewStartTime, slider.first) + " "
                x: Math.max(0, Math.min(parent.width - width, root.handleX(slider.first)))
                background: Rectangle { color: "transparent"; border.color: Style.primary; border.width: 2 }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            Rectangle { x: root.handleX(slider.first) - 1; width: 2; height: parent.height; color: Style.primary }
        }

        RangeSlider {
            id: slider
            objectName: "rangeSlider"
            Layout.fillWidth: true
            // Moves come from the buttons and pickRange only.
            property bool ready: false
            property bool picking: false
            first.onValueChanged: if (ready && !picking) backend.historyViewStartTime = new Date(first.value)
            second.onValueChanged: if (ready && !picking) backend.historyViewEndTime = new Date(second.value)
            Component.onCompleted: {
                from = root.msOf(backend.GetFirstRecordedTime())
                to = root.msOf(backend.GetLastRecordedTime())
                second.value = to
                first.value = to
                ready = true
            }

            background: Rectangle {
                x: slider.leftPadding
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: slider.availableWidth
                height: 12
                color: Style.surfaceVariant
                Repeater {
                    model: root.runs
                    Rectangle {
                        readonly property real a: root.fraction(modelData.start.getTime())
                        readonly property real b: root.fraction(modelData.end.getTime())
                        x: a * parent.width
                        width: Math.max(1, (b - a) * parent.width)
                        height: parent.height
                        color: Style.yellow
                    }
                }
                Rectangle {
                    x: slider.first.visualPosition * parent.width
                    width: (slider.second.visualPosition - slider.first.visualPosition) * parent.width
                    height: parent.height
                    color: Style.primary
                    opacity: 0.25
                }
            }
            first.handle: Rectangle {
                x: slider.leftPadding + slider.first.visualPosition * slider.availableWidth - width / 2
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 4
                height: 26
                color: Style.primary
            }
            second.handle: Rectangle {
                x: slider.leftPadding + slider.second.visualPosition * slider.availableWidth - width / 2
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 4
                height: 26
                color: Style.primary
            }
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            Rectangle { x: root.handleX(slider.second) - 1; width: 2; height: parent.height; color: Style.primary }
        }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: toLabel.height
            Label {
                id: toLabel
                objectName: "toLabel"
                text: " To: " + root.handleText(backend.historyViewEndTime, slider.second) + " "
                x: Math.max(0, root.handleX(slider.second) - width)
                background: Rectangle { color: "transparent"; border.color: Style.primary; border.width: 2 }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Repeater {
                model: [{ text: "-30m", step: -1800000 }, { text: "-5m", step: -300000 },
                        { text: "+5m", step: 300000 }, { text: "+30m", step: 1800000 }]
                Button {
                    objectName: "first" + modelData.text
                    text: modelData.text
                    Layout.preferredWidth: 64
                    onClicked: slider.first.value = slider.first.value + modelData.step
                }
            }
            Item { Layout.fillWidth: true }
            Repeater {
                model: [{ text: "-30m", step: -1800000 }, { text: "-5m", step: -300000 },
                        { text: "+5m", step: 300000 }, { text: "+30m", step: 1800000 }]
                Button {
                    objectName: "second" + modelData.text
                    text: modelData.text
                    Layout.preferredWidth: 64
                    onClicked: slider.second.value = slider.second.value + modelData.step
                }
            }
        }
    }
}
