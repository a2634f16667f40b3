import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// A flat button with an optional square icon and a left-aligned label.
Button {
    id: control
    property color backgroundColor: Style.background
    property color foregroundColor: Style.foreBackground
    property url iconUrl: ""
    property int implicitIconWidth: 32
    property int implicitIconHeight: 32
    property bool iconVisible: true
    property bool spaceVisible: true
    readonly property int actualIconWidth: implicitIconWidth + 2 * padding
    signal rightClicked()

    flat: true
    Layout.fillWidth: true

    background: Rectangle {
        color: (control.hovered || control.highlighted)
               ? (Style.darkMode ? Qt.lighter(control.backgroundColor, 1.7)
                                 : Qt.darker(control.backgroundColor, 1.1))
               : control.backgroundColor
    }

    contentItem: Row {
        spacing: 0
        Image {
            visible: control.iconVisible && control.iconUrl != ""
            width: control.implicitIconWidth
            height: control.implicitIconHeight
            sourceSize.width: 32
            sourceSize.height: 32
            source: control.iconUrl
            fillMode: Image.PreserveAspectFit
            anchors.verticalCenter: parent.verticalCenter
        }
        Item {
            visible: control.spaceVisible
            width: control.padding
            height: 1
        }
        Label {
            text: control.text
            font: control.font
            color: control.foregroundColor
            opacity: control.pressed ? 0.5 : 1.0
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // Right clicks arrive here; left clicks stay the button's own.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: control.rightClicked()
    }
}
