import QtQuick 2.12
import QtQuick.Window 2.12
import QtTest 1.2
import "qrc:/"

// The frameless window's edges, title-bar moves and double clicks.
TestCase {
    id: testCase
    name: "CustomWindow"
    when: windowShown

    CustomWindow {
        id: window
        visible: true
        x: 100
        y: 100
        width: 300
        height: 200
        minimumWidth: 300
        minimumHeight: 150
    }
    CustomWindow {
        id: ownMaximize
        visible: true
        width: 300
        height: 200
        enableDefaultMaximizeButton: false
        onMaximizeButtonClicked: toggleMaximized()
    }
    SignalSpy { id: maximizeSpy; target: window; signalName: "maximizeButtonClicked" }

    function child(root, name) { return findChild(root.contentItem.parent, name) }

    function init() {
        window.showNormal()
        window.x = 100
        window.y = 100
        window.width = 300
        window.height = 200
        ownMaximize.showNormal()
    }

    function test_left_edge_at_minimum_width_stays() {
        var grip = child(window, "leftGrip")
        verify(grip)
        mousePress(grip, 2, 50)
        mouseMove(grip, 22, 50)
        mouseRelease(grip, 22, 50)
        compare(window.x, 100)
        compare(window.width, 300)
    }

    function test_left_edge_widens_and_moves() {
        var grip = child(window, "leftGrip")
        mousePress(grip, 2, 50)
        mouseMove(grip, -18, 50)
        mouseRelease(grip, -18, 50)
        compare(window.x, 80)
        compare(window.width, 320)
    }

    function test_title_bar_drag_moves_and_restores_maximised() {
        var area = child(window, "moveArea")
        verify(area)
        mousePress(area, 60, 10)
        mouseMove(area, 90, 25)
        mouseRelease(area, 90, 25)
        compare(window.x, 130)
        compare(window.y, 115)

        window.showMaximized()
        tryCompare(window, "visibility", Window.Maximized)
        mousePress(area, 60, 10)
        mouseMove(area, 70, 10)
        mouseRelease(area, 70, 10)
        compare(window.visibility, Window.Windowed)
    }

    function test_full_screen_does_not_move() {
        window.showFullScreen()
        tryCompare(window, "visibility", Window.FullScreen)
        var x0 = window.x, y0 = window.y
        var area = child(window, "moveArea")
        mousePress(area, 60, 10)
        mouseMove(area, 100, 40)
        mouseRelease(area, 100, 40)
        compare(window.x, x0)
        compare(window.y, y0)
        compare(window.visibility, Window.FullScreen)
    }

    function test_grips_inactive_while_maximised() {
        window.showMaximized()
        tryCompare(window, "visibility", Window.Maximized)
        verify(!child(window, "leftGrip").enabled)
    }

    function test_double_click_maximises_without_default_maximise() {
        var area = child(ownMaximize, "moveArea")
        mouseDoubleClickSequence(area, 60, 10)
        tryCompare(ownMaximize, "visibility", Window.Maximized)
        mouseDoubleClickSequence(area, 60, 10)
        tryCompare(ownMaximize, "visibility", Window.Windowed)
    }

    function test_maximise_button_default_and_signal() {
        maximizeSpy.clear()
        var button = child(window, "maximizeButton")
        compare(button.text, "🗖")
        mouseClick(button)
        tryCompare(window, "visibility", Window.Maximized)
        compare(button.text, "🗗")
        compare(maximizeSpy.count, 1)
    }

    function test_own_maximise_handler_toggles() {
        var button = child(ownMaximize, "maximizeButton")
        mouseClick(button)
        tryCompare(ownMaximize, "visibility", Window.Maximized)
        mouseClick(button)
        tryCompare(ownMaximize, "visibility", Window.Windowed)
    }
}
