import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import "Versions.js" as Versions

// The open-source components this build links, one row each: logo, name
// (a link to the project), version and licence (a link to its text).
Popup {
    id: popup
    readonly property var components: [
        { name: "Qt", version: Versions.qt, licence: "LGPL 3.0", logo: "qrc:/assets/qt-logo.png",
          home: "https://www.qt.io", licenceUrl: "https://www.gnu.org/licenses/lgpl-3.0.html" },
        { name: "OpenCV", version: Versions.opencv, licence: "Apache 2.0", logo: "qrc:/assets/opencv-logo.png",
          home: "https://opencv.org", licenceUrl: "https://www.apache.org/licenses/LICENSE-2.0" },
        { name: "gRPC", version: Versions.grpc, licence: "Apache 2.0", logo: "",
          home: "https://grpc.io", licenceUrl: "https://www.apache.org/licenses/LICENSE-2.0" }
    ]

    modal: true
    anchors.centerIn: parent
    background: Rectangle { color: Style.background; border.color: Style.outline }

    ColumnLayout {
        anchors.fill: parent
        Label { text: "Opensource informations"; font.bold: true }
        ListView {
            objectName: "componentList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: popup.components
            delegate: RowLayout {
                width: ListView.view.width
                height: 55
                Image {
                    Layout.preferredWidth: parent.width / 10
                    Layout.preferredHeight: 40
                    fillMode: Image.PreserveAspectFit
                    source: modelData.logo
                }
                Label {
                    Layout.preferredWidth: parent.width * 2 / 10
                    text: "<a href=\"" + modelData.home + "\">" + modelData.name + "</a>"
                    onLinkActivated: Qt.openUrlExternally(link)
                }
                Label { Layout.preferredWidth: parent.width * 2 / 10; text: modelData.version }
                Label {
                    Layout.preferredWidth: parent.width * 3 / 10
                    text: "<a href=\"" + modelData.licenceUrl + "\">" + modelData.licence + "</a>"
                    onLinkActivated: Qt.openUrlExternally(link)
                }
            }
        }
    }
}
