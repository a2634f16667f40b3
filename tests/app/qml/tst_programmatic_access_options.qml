import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe

// The server page against recording `backend`, `server` and `pipes` and a
// fake camera.
Item {
    id: stage
    width: 600
    height: 1200

    TestCase {
        id: test
        name: "ProgrammaticAccessOptions"
        when: windowShown

        FakeCamera { id: camera }

        Component {
            id: pageComponent
            ProgrammaticAccessOptions { width: 600; height: 1200 }
        }

        function init() {
            contract.publish("cam1", camera)
            camera.isStreaming = false
            fakeBackend.fakeReset()
            if (server.running)
                server.Stop()
            server.fakeClearCalls()
            pipes.fakeSetRunning("Raw", false)
            pipes.fakeSetRunning("Profiled", false)
            pipes.fakeClearCalls()
        }

        function makePage() {
            var p = createTemporaryObject(pageComponent, stage)
            verify(p !== null)
            waitForRendering(p)
            return p
        }

        function named(page, name) {
            var item = Probe.findNamed(page, name)
            verify(item !== null, name)
            return item
        }

        function test_fakes_match_the_real_classes() {
            compare(contract.foreign(server, "GrpcServer"), [])
            compare(contract.foreign(pipes, "ExternalStreamManager"), [])
        }

        function test_server_start_and_stop() {
            var page = makePage()
            var button = named(page, "serverButton")
            var ip = named(page, "serverIpField")
            var port = named(page, "serverPortBox")
            compare(button.text, "Start")
            ip.text = "127.0.0.2"
            port.value = 50100
            mouseClick(button)
            compare(server.fakeCalls, [["Start", "127.0.0.2", 50100]])
            compare(button.text, "Stop")
            verify(!ip.enabled && !port.enabled)
            mouseClick(button)
            compare(server.fakeCalls[1], ["Stop"])
            verify(ip.enabled && port.enabled)
            compare(ip.text, "127.0.0.2")
        }

        // A port and an MTU read as plain digits, whatever the locale groups.
        function test_port_and_mtu_boxes_show_plain_digits() {
            var page = makePage()
            var port = named(page, "serverPortBox")
            var pipePort = named(page, "RawPortBox"), mtu = named(page, "RawMtuBox")
            var boxes = [port, pipePort, mtu]
            for (var i = 0; i < boxes.length; ++i)
                boxes[i].locale = Qt.locale("en_US")
            port.value = 50051
            pipePort.value = 24578
            mtu.value = 1316
            compare(port.contentItem.text, "50051")
            compare(pipePort.contentItem.text, "24578")
            compare(mtu.contentItem.text, "1316")
            compare(port.valueFromText("50052", port.locale), 50052)
        }

        function test_server_auto_run() {
            var page = makePage()
            mouseClick(named(page, "serverAutoRun"))
            verify(fakeBackend.serverAutoRun)
        }

        function test_scale_pick_and_confirmation() {
            var page = makePage()
            var box = named(page, "RawScaleBox")
            box.currentIndex = 2
            box.activated(2)
            compare(pipes.fakeCalls, [["SetSourceDownscaleLevel", "Raw", 2]])
            box.currentIndex = 0
            pipes.sourceDownscaleLevelChanged("Profiled", 3)
            compare(box.currentIndex, 0)
            pipes.sourceDownscaleLevelChanged("Raw", 2)
            compare(box.displayText, "1/4")
        }

        function test_mtu_range_data() {
            return [
                { tag: "lowest", from: 600, key: Qt.Key_Down, presses: 200, want: 512 },
                { tag: "highest", from: 1400, key: Qt.Key_Up, presses: 200, want: 1500 }
            ]
        }
        function test_mtu_range(d) {
            var page = makePage()
            var mtu = named(page, "RawMtuBox")
            mtu.value = d.from
            mtu.forceActiveFocus()
            for (var i = 0; i < d.presses; ++i)
                keyClick(d.key)
            compare(mtu.value, d.want)
            var calls = pipes.fakeCalls
            compare(calls[calls.length - 1], ["SetNetworkMtu", "Raw", d.want])
        }

        // A page made after the settings set the pipes' scale shows it.
        function test_pipe_scale_shown_as_the_pipe_has_it() {
            var page = makePage()
            for (var name of ["Raw", "Profiled"])
                compare(named(page, name + "ScaleBox").currentText, "1/2", name)
        }

        function test_pipe_start_and_fields() {
            var page = makePage()
            var start = named(page, "RawStartButton")
            verify(!start.enabled)
            camera.isStreaming = true
            verify(start.enabled)
            var ip = named(page, "RawIpField")
            ip.forceActiveFocus()
            ip.selectAll()
            keyClick(Qt.Key_1)
            compare(pipes.fakeCalls, [["SetNetworkIpAddress", "Raw", "1"]])
            mouseClick(start)
            compare(pipes.fakeCalls[1], ["Start", "Raw", "1", 24576])
            pipes.fakeSetRunning("Raw", true)
            compare(start.text, "Stop")
            verify(!ip.enabled && !named(page, "RawPortBox").enabled && !named(page, "RawMtuBox").enabled
                   && !named(page, "RawScaleBox").enabled)
            verify(named(page, "ProfiledIpField").enabled)
            mouseClick(start)
            compare(pipes.fakeCalls[2], ["Stop", "Raw"])
        }

        function test_pipe_auto_run() {
            var page = makePage()
            mouseClick(named(page, "ProfiledAutoRun"))
            verify(fakeBackend.externalStreamProfiledAutoRun)
            verify(!fakeBackend.externalStreamRawAutoRun)
            fakeBackend.externalStreamProfiledAutoRun = false
        }

        function test_reset_data() {
            return [
                { tag: "yes", accept: true, calls: [["ResetServerSettings"]] },
                { tag: "cancel", accept: false, calls: [] }
            ]
        }
        function test_reset(d) {
            var page = makePage()
            mouseClick(named(page, "resetButton"))
            var dialog = page.resetConfirmation
            tryCompare(dialog, "opened", true)
            compare(dialog.text, "Are you sure you want to reset server settings?")
            if (d.accept)
                dialog.accept()
            else
                dialog.reject()
            compare(fakeBackend.calls, d.calls)
        }

        function test_security_notice() {
            var page = makePage()
            compare(named(page, "securityNotice").text,
                    "The Programmatic Access and Image Stream features do not support TLS/SSL encryption "
                    + "and have no authentication mechanisms. It is strognly recommended to use these "
                    + "features only within internal networks.")
        }
    }
}
