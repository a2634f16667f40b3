import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import "MeasureViews.js" as MeasureViews

// One row of the data sheet: a value's name, its current value, mean and
// deviation in the sheet's visible columns, and its unit. Two clicks within
// 200 ms enlarge it, a right click opens its graph, and a 200 ms hold picks it
// up to drag it to another place.
Item {
    id: row
    property var sheet
    property ListView listView
    property int at: 0
    property int dataIndex: 0
    property bool expanded: false
    property bool dragging: false
    readonly property var result: sheet.model
    readonly property bool ready: result !== undefined && result !== null

    implicitHeight: nameLabel.implicitHeight + 4

    RowLayout {
        anchors.fill: parent
        spacing: 0
        opacity: row.dragging ? 0.6 : 1.0
        Label {
            id: nameLabel
            objectName: "name"
            Layout.preferredWidth: row.sheet.nameWidth + 25
            font.pixelSize: row.sheet.fontPixelSize * (row.expanded ? 2 : 1)
            elide: Text.ElideRight
            text: MeasureViews.sheetName(row.dataIndex, row.sheet.nameWidth, row.sheet.fontPixelSize)
        }
        Label {
            objectName: "current"
            elide: Text.ElideRight
            visible: row.sheet.currentVisible
            Layout.preferredWidth: row.sheet.valueWidth
            font.pixelSize: nameLabel.font.pixelSize
            text: row.ready ? MeasureViews.sheetCurrent(row.dataIndex, row.result, row.sheet.scales) : ""
        }
        Rectangle { visible: row.sheet.meanVisible; Layout.preferredWidth: 1; Layout.fillHeight: true; color: Style.outline }
        Label {
            objectName: "mean"
            elide: Text.ElideRight
            visible: row.sheet.meanVisible
            Layout.preferredWidth: row.sheet.valueWidth
            font.pixelSize: nameLabel.font.pixelSize
            text: row.ready ? MeasureViews.sheetStatistic(row.dataIndex, row.result, row.sheet.scales, "Mean") : ""
        }
        Rectangle { visible: row.sheet.stdevVisible; Layout.preferredWidth: 1; Layout.fillHeight: true; color: Style.outline }
        Label {
            objectName: "stdev"
            elide: Text.ElideRight
            visible: row.sheet.stdevVisible
            Layout.preferredWidth: row.sheet.valueWidth
            font.pixelSize: nameLabel.font.pixelSize
            text: row.ready ? MeasureViews.sheetStatistic(row.dataIndex, row.result, row.sheet.scales, "Stdev") : ""
        }
        Label {
            objectName: "unit"
            Layout.fillWidth: true
            font.pixelSize: nameLabel.font.pixelSize
            text: MeasureViews.sheetUnit(row.dataIndex, row.sheet.unitTexts)
        }
    }

    Timer { id: secondClick; interval: 200 }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        pressAndHoldInterval: 200
        onClicked: {
            if (mouse.button === Qt.RightButton) {
                row.sheet.openGraph(row.dataIndex)
            } else if (secondClick.running) {
                secondClick.stop()
                row.sheet.toggleExpand(row.at)
            } else {
                secondClick.start()
            }
        }
        onPressAndHold: if (mouse.button === Qt.LeftButton) row.dragging = true
        onReleased: row.dragging = false
        onPositionChanged: {
            if (!row.dragging)
                return
            var p = mapToItem(row.listView.contentItem, mouse.x, mouse.y)
            var target = row.listView.indexAt(p.x, p.y)
            if (target >= 0 && target !== row.at)
                row.sheet.moveRow(row.at, target)
        }
    }
}
