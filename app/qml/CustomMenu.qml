import QtQuick 2.12
import QtQuick.Controls 2.12

// The application's menu: surface-variant face with an outline.
Menu {
    background: Rectangle {
        implicitWidth: 400
        implicitHeight: 40
        color: Style.surfaceVariant
        border.color: Style.outline
    }
}
