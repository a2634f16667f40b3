import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The camera selection window against a recording `backend`.
TestCase {
    id: test
    name: "CameraSelectionWindow"
    when: windowShown

    // A name the camera lacks, beside one it has.
    QtObject {
        id: strayFake
        property bool connected
        property int notACameraName
        function notACameraMethod() {}
    }

    Component {
        id: windowComponent
        CameraSelectionWindow { cameraIndex: 1 }
    }

    function cameraEntry(alias, serial) {
        return { alias: alias, serialNumber: serial }
    }

    function makeWindow() {
        fakeBackend.fakeReset()
        var w = createTemporaryObject(windowComponent, test)
        verify(w !== null)
        return w
    }

    function test_contract_flags_foreign_names() {
        compare(contract.foreign(strayFake, "TavricCamera"), ["method notACameraMethod", "property notACameraName"])
    }

    function test_fake_matches_backend() {
        compare(contract.foreign(fakeBackend, "Backend"), [])
    }

    function test_rows_and_row_number_kept() {
        fakeBackend.fakeCameras = [cameraEntry("", "A100"), cameraEntry("bench", "B200")]
        var w = makeWindow()
        w.show()
        tryVerify(function () { return fakeBackend.fakeListings > 0 }, 3000)
        var list = Probe.findNamed(w.contentItem, "cameraList")
        tryCompare(list, "count", 2)
        var shown = Probe.texts(list.contentItem)
        verify(shown.indexOf("(No Alias)") >= 0, shown)
        verify(shown.indexOf("bench") >= 0, shown)
        verify(shown.indexOf("S/N: A100") >= 0, shown)
        compare(w.title, "Available Cameras")

        w.currentRow = 1
        fakeBackend.fakeCameras = [cameraEntry("new", "C300"), cameraEntry("bench", "B200"), cameraEntry("", "A100")]
        var before = fakeBackend.fakeListings
        tryVerify(function () { return fakeBackend.fakeListings > before }, 3000)
        tryCompare(list, "count", 3)
        compare(w.currentRow, 1)
    }

    function test_connect_clears_and_closes() {
        fakeBackend.fakeCameras = [cameraEntry("bench", "B200"), cameraEntry("", "A100")]
        var w = makeWindow()
        w.show()
        w.refresh()
        var connect = Probe.findNamed(w.contentItem, "connectButton")
        verify(!connect.visible)
        w.currentRow = 1
        verify(connect.visible)
        mouseClick(connect)
        compare(fakeBackend.calls, [["ConnectCamera", "A100", 1]])
        compare(w.currentRow, -1)
        verify(!w.visible)
    }

    function test_no_refresh_while_hidden() {
        var w = makeWindow()
        w.show()
        tryVerify(function () { return fakeBackend.fakeListings > 0 }, 3000)
        verify(w.refreshing)
        w.hide()
        verify(!w.refreshing)
    }
}
