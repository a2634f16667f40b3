import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import "MeasureViews.js" as MeasureViews

// The "Data Sheet" view: every measured value of the newest result with its
// mean and standard deviation, in an order the operator arranges.
Pane {
    id: root
    padding: 0
    // Its columns share the width it is given, so its own size is fixed.
    implicitWidth: 500
    implicitHeight: 800

    property real beamUnitScale: 1.0
    property real beamErrorScale: 1.0
    property real beamEllipseScale: 1.0
    property string beamUnitString: "𝑝𝑥𝑙"
    property string beamErrorString: "𝑝𝑥𝑙"
    property string beamEllipseString: "𝑟𝑎𝑑"
    property int index: 0
    readonly property var profiler: index === 1 ? profiler1 : undefined
    readonly property var model: profiler === undefined ? undefined : profiler.model
    property alias rows: rowModel
    property alias nameWidth: nameColumn.width
    property alias currentVisible: currentBox.checked
    property alias meanVisible: meanBox.checked
    property alias stdevVisible: stdevBox.checked
    readonly property int fontPixelSize: nameHeader.font.pixelSize
    readonly property int visibleColumns: (currentBox.checked ? 1 : 0) + (meanBox.checked ? 1 : 0) + (stdevBox.checked ? 1 : 0)
    readonly property real valueWidth: visibleColumns === 0 ? 0
        : (width - nameColumn.width - 25 - unitWidth - helpLabel.width) / visibleColumns
    readonly property real unitWidth: 4 * fontPixelSize
    readonly property var scales: ({ unit: beamUnitScale, error: beamErrorScale, ellipse: beamEllipseScale })
    readonly property var unitTexts: ({ unit: beamUnitString, error: beamErrorString, ellipse: beamEllipseString })

    function key(name) { return "BeamCumulativeProfiledData/" + index + "/" + name }

    // The row at list position `at` to position `to` (the drag's move).
    function moveRow(at, to) {
        if (at !== to && at >= 0 && to >= 0 && at < rowModel.count && to < rowModel.count)
            rowModel.move(at, to, 1)
    }

    function toggleExpand(at) { rowModel.setProperty(at, "expand", !rowModel.get(at).expand) }

    function openGraph(dataIndex) {
        graphPopup.open()
        popupGraph.loadData(dataIndex)
    }

    ListModel { id: rowModel }

    Connections {
        target: backend
        function onSettingsLoaded(name) {
            rowModel.clear()
            var stored = backend.GetConfigSettingsGUIValue(name, "list", root.key("order"))
            var order = MeasureViews.sheetOrder(stored, root.model === undefined ? 0 : root.model.dataCount)
            for (var i = 0; i < order.length; ++i)
                rowModel.append({ dataIndex: order[i].index, expand: order[i].expand })
            var shown = function (key) {
                var v = backend.GetConfigSettingsGUIValue(name, "bool", root.key(key))
                return v === undefined ? true : v
            }
            currentBox.checked = shown("current")
            meanBox.checked = shown("mean")
            stdevBox.checked = shown("stdev")
        }
        function onSettingsSaved(name) {
            var order = []
            for (var i = 0; i < rowModel.count; ++i)
                order.push({ index: rowModel.get(i).dataIndex, expand: rowModel.get(i).expand })
            backend.AddConfigSettingsGUIKeyValue(name, root.key("order"), order)
            backend.AddConfigSettingsGUIKeyValue(name, root.key("current"), currentBox.checked)
            backend.AddConfigSettingsGUIKeyValue(name, root.key("mean"), meanBox.checked)
            backend.AddConfigSettingsGUIKeyValue(name, root.key("stdev"), stdevBox.checked)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        opacity: graphPopup.visible ? 0.5 : 1.0

        RowLayout {
            id: header
            Layout.fillWidth: true
            spacing: 0
            Item {
                id: nameColumn
                width: Math.max(8 * root.fontPixelSize, implicitWidth)
                Layout.preferredWidth: width
                Layout.preferredHeight: nameHeader.implicitHeight
                Label { id: nameHeader; text: "DATA"; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
            }
            Label {
                objectName: "splitHandle"
                text: "↔"
                horizontalAlignment: Text.AlignHCenter
                Layout.preferredWidth: 25
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.SizeHorCursor
                    property real startX: 0
                    onPressed: startX = mouse.x
                    onPositionChanged: nameColumn.width = Math.max(8 * root.fontPixelSize, nameColumn.width + mouse.x - startX)
                }
            }
            Label { text: "CURR"; font.bold: true; visible: currentBox.checked; Layout.preferredWidth: root.valueWidth }
            Label { text: "MEAN"; font.bold: true; visible: meanBox.checked; Layout.preferredWidth: root.valueWidth }
            Label { text: "STDEV"; font.bold: true; visible: stdevBox.checked; Layout.preferredWidth: root.valueWidth }
            Item { Layout.fillWidth: true }
            Label {
                id: helpLabel
                text: "    (?)    "
                HoverHandler { id: helpHover }
                ToolTip.visible: helpHover.hovered
                ToolTip.text: "Double-click to enlarge/restore font size.\n" + "Right-click to show graph.\n"
                    + "Press and drag to change position.\n"
                    + "To see the full name of the data, drag '↔' button to expand the width of the data's name."
            }
        }

        ListView {
            id: list
            objectName: "rows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: rowModel
            // Not flicked: a press and drag moves a row. The wheel and the bar
            // scroll rows that do not fit.
            interactive: false
            ScrollBar.vertical: ScrollBar {
                objectName: "rowsScrollBar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            WheelHandler {
                onWheel: {
                    var step = event.angleDelta.y / 120 * 3 * root.fontPixelSize * 1.5
                    list.contentY = Math.max(0, Math.min(list.contentHeight - list.height, list.contentY - step))
                }
            }

            delegate: BeamCumulativeProfiledDataRow {
                width: list.width
                sheet: root
                listView: list
                at: index
                dataIndex: model.dataIndex
                expanded: model.expand
            }
        }

        RowLayout {
            Layout.fillWidth: true
            CheckBox { id: currentBox; objectName: "currentBox"; text: "CURR"; checked: true }
            CheckBox { id: meanBox; objectName: "meanBox"; text: "MEAN"; checked: true }
            CheckBox { id: stdevBox; objectName: "stdevBox"; text: "STDEV"; checked: true }
            Item { Layout.fillWidth: true }
            Label { text: "Count:" }
            Label { objectName: "count"; text: root.model === undefined ? "" : root.model.count }
        }
    }

    Popup {
        id: graphPopup
        objectName: "graphPopup"
        width: Math.max(400, root.width)
        height: Math.max(300, root.height / 2)
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 0
        BeamDataGraph {
            id: popupGraph
            objectName: "popupGraph"
            anchors.fill: parent
            index: root.index
        }
    }
}
