import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.1

// The "General" page: the dark-mode switch. Its state is kept locally and,
// per settings, as the GUI value "Environment/darkMode".
ScrollView {
    id: root
    readonly property string darkModeKey: "Environment/darkMode"
    readonly property alias darkModeSwitch: darkModeSwitch

    clip: true
    contentWidth: availableWidth

    Settings {
        category: "GUI/Environment"
        property alias darkMode: darkModeSwitch.checked
    }

    Connections {
        target: backend
        function onSettingsLoaded(name) {
            var value = backend.GetConfigSettingsGUIValue(name, "bool", root.darkModeKey)
            if (value !== undefined)
                darkModeSwitch.checked = value
        }
        function onSettingsSaved(name) {
            backend.AddConfigSettingsGUIKeyValue(name, root.darkModeKey, darkModeSwitch.checked)
        }
    }

    GridLayout {
        width: root.availableWidth
        columns: 2

        Pane {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            Layout.margins: 8
            background: Rectangle {
                color: Style.background
                border.color: Style.outline
                border.width: 1
            }
            RowLayout {
                anchors.fill: parent
                Label {
                    text: "Dark Mode"
                    color: Style.foreBackground
                }
                Item { Layout.fillWidth: true }
                Switch {
                    id: darkModeSwitch
                    objectName: "darkModeSwitch"
                    checked: Style.darkMode
                    onCheckedChanged: Style.darkMode = checked
                }
            }
        }
    }
}
