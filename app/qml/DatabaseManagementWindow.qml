import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Profiles Log" window until its own file arrives.
CustomWindow {
    title: "Profiles Log"
    width: 640
    height: 480
    content_: Label { text: "Profiles Log" }
    // The dialog the history record view opens.
    property alias removeRecordPopup: removeRecordPopup
    RemoveRecordPopup { id: removeRecordPopup; parent: Overlay.overlay }
}
