import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Controls.Universal 2.12
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12

// The frameless top-level window of the application: a title bar with the
// logo, the menu bar and the window buttons, then header, content and footer.
// The four areas take items, which the window lays out in place. A window
// without a menu bar of its own shows its title there.
ApplicationWindow {
    id: window
    property Item menuBar_: Label {
        objectName: "titleLabel"
        text: window.title
        color: Style.foreBackground
        verticalAlignment: Text.AlignVCenter
        leftPadding: 4
    }
    property Item header_: null
    property Item content_: null
    property Item footer_: null
    readonly property Item contentItem_: content_
    property bool menuBarVisible: true
    property bool headerVisible: true
    property bool contentVisible: true
    property bool footerVisible: true
    property bool enableDefaultMinimizeButton: true
    property bool enableDefaultMaximizeButton: true
    property bool enableDefaultCloseButton: true
    property bool maximizeButtonVisible: true
    // False blocks the window's input (the chrome's buttons too).
    property bool enabled: true
    readonly property bool windowed: visibility !== Window.Maximized && visibility !== Window.FullScreen
    signal minimizeButtonClicked()
    signal maximizeButtonClicked()
    signal closeButtonClicked()

    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"
    minimumWidth: 100
    minimumHeight: 100

    palette.window: Style.background
    palette.base: Style.background
    palette.windowText: Style.foreBackground
    palette.text: Style.foreBackground
    palette.button: Style.surfaceVariant
    palette.dark: Style.surfaceVariant
    palette.alternateBase: Style.surfaceVariant
    palette.buttonText: Style.foreSurfaceVariant
    palette.light: Style.foreSurfaceVariant
    palette.midlight: Style.foreSurfaceVariant
    palette.mid: Style.foreSurface
    palette.highlight: Style.primary
    palette.link: Style.primary
    palette.highlightedText: Style.forePrimary
    palette.brightText: Style.forePrimary
    palette.linkVisited: Style.primaryContainer
    palette.toolTipBase: Style.primaryContainer
    palette.toolTipText: Style.forePrimaryContainer
    palette.shadow: "#000000"

    Universal.theme: Style.darkMode ? Universal.Dark : Universal.Light
    Universal.background: Style.background
    Universal.foreground: Style.foreBackground
    Universal.accent: Style.primary

    function place(item, holder) {
        if (item) {
            item.parent = holder
            item.anchors.fill = holder
        }
    }
    onMenuBar_Changed: place(menuBar_, menuHolder)
    onHeader_Changed: place(header_, headerHolder)
    onContent_Changed: place(content_, contentHolder)
    onFooter_Changed: place(footer_, footerHolder)
    Component.onCompleted: {
        place(menuBar_, menuHolder)
        place(header_, headerHolder)
        place(content_, contentHolder)
        place(footer_, footerHolder)
    }

    function toggleMaximized() {
        if (visibility === Window.Maximized || visibility === Window.FullScreen)
            showNormal()
        else
            showMaximized()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.color: Style.outline
        border.width: 1

        Rectangle {
            id: pane
            anchors.fill: parent
            anchors.margins: 1
            color: Style.background
            clip: true
            enabled: window.enabled

            Rectangle {
                id: titleBar
                objectName: "titleBar"
                visible: window.menuBarVisible
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: visible ? Math.max(menuHolder.implicitHeight, 26) + 8 : 0
                color: Style.background

                // Presses outside the menu bar and the buttons move the window.
                MouseArea {
                    id: moveArea
                    objectName: "moveArea"
                    anchors.fill: parent
                    property point pressPoint
                    onPressed: pressPoint = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: {
                        if (!pressed || window.visibility === Window.FullScreen)
                            return
                        var dx = mouse.x - pressPoint.x
                        var dy = mouse.y - pressPoint.y
                        if (dx === 0 && dy === 0)
                            return
                        if (window.visibility === Window.Maximized)
                            window.showNormal()
                        window.x += dx
                        window.y += dy
                    }
                    onDoubleClicked: {
                        if (window.maximizeButtonVisible)
                            window.toggleMaximized()
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 4
                    spacing: 4
                    Image {
                        Layout.preferredHeight: menuHolder.implicitHeight
                        Layout.preferredWidth: sourceSize.height > 0
                                               ? Layout.preferredHeight * sourceSize.width / sourceSize.height : 0
                        source: Style.darkMode ? "qrc:/assets/logo-white.png" : "qrc:/assets/logo.png"
                        fillMode: Image.PreserveAspectCrop
                    }
                    Item {
                        id: menuHolder
                        implicitWidth: window.menuBar_ ? window.menuBar_.implicitWidth : 0
                        implicitHeight: window.menuBar_ ? window.menuBar_.implicitHeight : 26
                        Layout.preferredWidth: implicitWidth
                        Layout.fillHeight: true
                    }
                    Item { Layout.fillWidth: true }
                    WindowButton {
                        objectName: "minimizeButton"
                        text: "🗕"
                        Layout.fillHeight: true
                        onClicked: {
                            if (window.enableDefaultMinimizeButton)
                                window.showMinimized()
                            window.minimizeButtonClicked()
                        }
                    }
                    WindowButton {
                        objectName: "maximizeButton"
                        visible: window.maximizeButtonVisible
                        text: window.windowed ? "🗖" : "🗗"
                        Layout.fillHeight: true
                        onClicked: {
                            if (window.enableDefaultMaximizeButton)
                                window.toggleMaximized()
                            window.maximizeButtonClicked()
                        }
                    }
                    WindowButton {
                        objectName: "closeButton"
                        text: "✕"
                        closing: true
                        Layout.fillHeight: true
                        onClicked: {
                            if (window.enableDefaultCloseButton)
                                window.close()
                            window.closeButtonClicked()
                        }
                    }
                }
            }
            Item {
                id: headerHolder
                visible: window.headerVisible && window.header_ !== null
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: titleBar.bottom
                height: visible ? window.header_.implicitHeight : 0
            }
            Item {
                id: contentHolder
                visible: window.contentVisible
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: headerHolder.bottom
                anchors.bottom: footerHolder.top
            }
            Item {
                id: footerHolder
                visible: window.footerVisible && window.footer_ !== null
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: visible ? window.footer_.implicitHeight : 0
            }
        }
    }

    ResizeGrip { objectName: "leftGrip"; window: window; leftEdge: true
        x: 0; y: 5; width: 5; height: window.height - 10 }
    ResizeGrip { objectName: "rightGrip"; window: window; rightEdge: true
        x: window.width - 5; y: 5; width: 5; height: window.height - 10 }
    ResizeGrip { objectName: "topGrip"; window: window; topEdge: true
        x: 5; y: 0; width: window.width - 10; height: 5 }
    ResizeGrip { objectName: "bottomGrip"; window: window; bottomEdge: true
        x: 5; y: window.height - 5; width: window.width - 10; height: 5 }
    ResizeGrip { window: window; leftEdge: true; topEdge: true; x: 0; y: 0; width: 5; height: 5 }
    ResizeGrip { window: window; rightEdge: true; topEdge: true; x: window.width - 5; y: 0; width: 5; height: 5 }
    ResizeGrip { window: window; leftEdge: true; bottomEdge: true; x: 0; y: window.height - 5; width: 5; height: 5 }
    ResizeGrip { window: window; rightEdge: true; bottomEdge: true
        x: window.width - 5; y: window.height - 5; width: 5; height: 5 }
}
