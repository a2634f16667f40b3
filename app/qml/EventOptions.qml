import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14

// The conditions of the first event manager and its listening switch. Every
// edit rebuilds the manager's list from the rows; the manager keeps one of
// equal entries, and its answer refreshes the rows.
Pane {
    id: root
    property bool acceptUpdates: true
    property alias rows: rows

    function rebuild() {
        acceptUpdates = false
        event1.ClearEvent()
        var wanted = []
        for (var i = 0; i < rows.count; ++i)
            wanted.push(rows.itemAt(i))
        for (var j = 0; j < wanted.length; ++j)
            event1.AddEvent(wanted[j].dataTarget, wanted[j].comparisonTarget, wanted[j].threshold, wanted[j].handleType)
        acceptUpdates = true
        // Once, from the manager's list: an entry equal to an earlier one adds
        // nothing and announces nothing, so the last call may stay silent.
        refresh()
    }

    function refresh() {
        rows.model = event1.listCount
        for (var i = 0; i < rows.count; ++i)
            rows.itemAt(i).load(event1.handleTypeIndexList[i], event1.dataTargetIndexList[i],
                                event1.valueTargetList[i], event1.comparisonTargetIndexList[i])
    }

    Connections {
        target: event1
        function onListChanged() { if (root.acceptUpdates) root.refresh() }
    }

    Component.onCompleted: refresh()

    ColumnLayout {
        anchors.fill: parent
        RowLayout {
            Label { text: "Event Conditions"; font.bold: true }
            Item { Layout.fillWidth: true }
            Switch {
                objectName: "activate"
                text: "Activate"
                checked: false
                onToggled: checked ? event1.StartListening() : event1.StopListening()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Style.background
            border.color: Style.outline
            border.width: 1
            ScrollView {
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                ColumnLayout {
                    Repeater {
                        id: rows
                        objectName: "conditionRows"
                        EventConditionRow { onEdited: root.rebuild() }
                    }
                }
            }
        }
    }
}
