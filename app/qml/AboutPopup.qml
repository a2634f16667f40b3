import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The about box: logo, name, version, rights, contact and the open-source
// components with the versions this build links.
Popup {
    id: popup
    readonly property string versionText: "version " + backend.appVersion
                                          + (backend.productType !== "" ? "-" + backend.productType : "")
    readonly property string websiteUrl: "https://mirstad-works.example/halometer"

    anchors.centerIn: Overlay.overlay
    padding: 24
    background: Rectangle { color: Style.background; border.color: Style.outline }

    ColumnLayout {
        spacing: 8
        Image {
            Layout.alignment: Qt.AlignHCenter
            source: Style.darkMode ? "qrc:/assets/logo-white.png" : "qrc:/assets/logo.png"
        }
        Label { text: "MIRSTAD Halo Meter Software"; font.pointSize: 12; Layout.alignment: Qt.AlignHCenter }
        Label { objectName: "versionLabel"; text: popup.versionText; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: "Copyright © Mirstad Works. All rights reserved."
            font.pointSize: 9
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Contact: Mirstad Works, Industrial Optics, support@mirstad-works.example"
            font.pointSize: 9
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            text: "Visit website"
            flat: true
            font.pointSize: 9
            Layout.alignment: Qt.AlignHCenter
            onClicked: Qt.openUrlExternally(popup.websiteUrl)
        }
        Button {
            text: "View open sources information"
            flat: true
            font.pointSize: 8
            Layout.alignment: Qt.AlignHCenter
            onClicked: openSourcePopup.open()
        }
    }

    OpenSourcePopup {
        id: openSourcePopup
        objectName: "openSourcePopup"
        width: popup.width * 0.7
        height: popup.height * 0.8
    }
}
