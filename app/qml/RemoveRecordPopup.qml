import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The confirmation of deleting the records of a time range.
TitledDialog {
    id: dialog
    property date startDate
    property date endDate
    title: "Delete History"
    headerColor: Style.error
    headerTextColor: Style.foreError
    standardButtons: Dialog.Yes | Dialog.Cancel
    onAccepted: backend.RemoveHistory(startDate, endDate)

    function show(start, end) {
        startDate = start
        endDate = end
        open()
    }
    ColumnLayout {
        width: dialog.availableWidth
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Are you sure you want to delete this history?" + "\nThis action cannot be undone."
        }
        Label { text: "Start Time:" }
        Label { objectName: "startLabel"; text: dialog.startDate.toLocaleString(Qt.locale(), Locale.LongFormat) }
        Label { text: "End Time:" }
        Label { objectName: "endLabel"; text: dialog.endDate.toLocaleString(Qt.locale(), Locale.LongFormat) }
    }
}
