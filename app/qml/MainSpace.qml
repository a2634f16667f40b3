import QtQuick 2.12
import QtQuick.Controls 2.12

// The main window's content: the docking workspace with the side bar, or in
// edit mode the component explorer, at its left edge, the edit button under
// them, the workspace's context menu and the side bar's capture dialogs.
Item {
    id: mainSpace
    property bool editMode: false
    readonly property Item activePanel: editMode ? explorer : sideBar
    readonly property bool panelExpanded: activePanel.expanded

    function handleSavingLayoutPreset(presetName) {
        backend.SaveLayoutPreset(presetName, space.getAllObjectNameList(), space.getAllObjectRelativePositionList(),
                                 space.getAllObjectRelativeSizeList())
    }
    // The capture dialogs, proposing a time-stamped file; also the File menu's.
    function captureRawImage() { rawCaptureDialog.propose() }
    function captureProfiledImage() { profiledCaptureDialog.propose() }
    // Entering unlocks the workspace; leaving stores the arrangement under
    // the loaded preset and locks it again.
    function toggleEditMode() {
        if (editMode)
            handleSavingLayoutPreset(backend.loadedLayoutPreset)
        editMode = !editMode
    }

    ComponentResizableView {
        id: space
        objectName: "workspace"
        x: explorer.defaultWidth
        width: parent.width - x
        height: parent.height
        lock: !mainSpace.editMode
        backgroundColor: mainSpace.editMode ? Style.red : Style.background
        backgroundOpacity: mainSpace.editMode ? 0.5 : 1.0
        onMouseClicked: if (mouse.button === Qt.RightButton) contextMenu.popup()
        onComponentAdded: explorer.handleComponentActivated(label)
        onComponentRemoved: explorer.handleComponentDeactivated(label)
    }

    SideBar {
        id: sideBar
        explorer: explorer
        visible: !mainSpace.editMode
        y: 12
        z: 2
        maximumHeight: mainSpace.height - 12 - editButton.height
        onCaptureRawImageClicked: mainSpace.captureRawImage()
        onCaptureProfiledImageClicked: mainSpace.captureProfiledImage()
    }
    ComponentExplorer {
        id: explorer
        space: space
        visible: mainSpace.editMode
        y: 12
        z: 2
        maximumHeight: mainSpace.height - 12 - editButton.height
    }

    Button {
        id: editButton
        objectName: "editButton"
        x: 0
        y: mainSpace.activePanel.y + mainSpace.activePanel.height
        z: 2
        width: mainSpace.activePanel.width
        visible: backend.loadedLayoutPreset !== backend.GetLayoutPresetDefaultName()
        text: mainSpace.editMode ? (mainSpace.panelExpanded ? "SAVE LAYOUT" : "SAVE")
                                 : (mainSpace.panelExpanded ? "EDIT LAYOUT" : "EDIT")
        font.bold: true
        font.pixelSize: mainSpace.panelExpanded ? 19 : 15
        onClicked: mainSpace.toggleEditMode()
        background: Rectangle { color: mainSpace.editMode ? Style.red : Style.primary }
        contentItem: Label {
            text: editButton.text
            font: editButton.font
            color: Style.forePrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        SequentialAnimation on opacity {
            id: pulse
            running: mainSpace.editMode
            loops: Animation.Infinite
            NumberAnimation { from: 0.3; to: 1.0; duration: 1000; easing.type: Easing.InOutExpo }
            NumberAnimation { from: 1.0; to: 0.3; duration: 1000; easing.type: Easing.InOutExpo }
            onRunningChanged: if (!running) editButton.opacity = 1.0
        }
    }

    CustomMenu {
        id: contextMenu
        objectName: "workspaceMenu"
        width: 200
        MenuItem {
            objectName: "editLayoutItem"
            text: mainSpace.editMode ? "Save" : "Edit"
            onTriggered: mainSpace.toggleEditMode()
        }
    }

    CaptureDialog {
        id: rawCaptureDialog
        objectName: "rawCaptureDialog"
        kind: "raw"
        onCaptureAccepted: backend.CaptureRawImage(file)
    }
    CaptureDialog {
        id: profiledCaptureDialog
        objectName: "profiledCaptureDialog"
        kind: "profiled"
        onCaptureAccepted: backend.CaptureProfiledImage(file)
    }
}
