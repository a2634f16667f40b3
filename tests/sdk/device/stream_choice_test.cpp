// Which data stream a device picks from its camera's and its device module's
// stream features, what it logs and throws on settings it cannot serve, and the
// node map it hands out for the pick.
#include <gtest/gtest.h>

#include "tests/sdk/device/stream_fixture.h"

namespace {

using namespace tavric::testing;

// Outcome texts are compared whole, so this tail must match the place named in the exception
// letter for letter, including the backquote and quote around anonymous-namespace.
constexpr const char* kChoice = " (Device, `anonymous-namespace'::GetStreamNumber)";

// The rows are initialised by position, so a field added or moved here shifts the meaning of the
// values in the table below.
struct ChoiceCase {
    const char* what;
    std::string camera, module;  // extra nodes
    // Each pair is an address and the value put there before the device is created; {0x164, 1} on
    // the camera selects TCP. An address without a pair reads 0, which picks an enumeration's
    // first entry.
    std::vector<std::pair<unsigned, uint32_t>> cameraValues, moduleValues;
    uint32_t streams = 4;
    bool gvrsp = false;
    std::string expected;             // the stream number, or the outcome text
    // The whole list is compared, so an empty one demands that the choice logs nothing at this
    // level.
    std::vector<std::string> errors;  // log records at level 200
};

// "RO" keeps the value readable but rules out the switch to TCP. "WO" makes it unreadable, which
// with TCPEnable off ends in stream 0 and a log record.
std::string Tsp(const char* access = "RW") { return Enum("TransportStreamProtocol", 0x164, kTransports, access); }
// The address lies in the device module, so its settings go through moduleValues. The rows use 0
// for Automatic, 1 for GVSP, 2 for GVRSP and 3 for Legacy.
std::string Dsp() { return Enum("DeviceStreamProtocol", 0x2100, kDeviceProtocols); }
std::string Events() { return Enum("EventFormat", 0x168, {"EVT3_0", "EVT2_1"}); }
std::string Multipart() { return Bool("StreamMultipartEnable", 0x2108); }
std::string TcpEnable(const char* access = "RW") { return Bool("TCPEnable", 0x160, access); }
// A row that writes nothing to this register leaves the camera unlocked; writing 1 locks it.
std::string Locked() { return Reg("TLParamsLocked", 0x110, 4, "RW"); }

// The rows follow the order in which the choice asks: event format, multipart, device protocol,
// then the camera's TCPEnable and transport. A step that decides hides the later ones, so a row
// for a late step leaves the earlier features out or sets them to pass, as Legacy does with value
// 3.
const std::vector<ChoiceCase>& Cases() {
    static const std::vector<ChoiceCase> cases = {
        {"no stream features: GVSP even with a TCP transport", Tsp(), "", {{0x164, 1}}, {}, 4, false, "0", {}},
        {"event sensor with four streams", Events(), "", {}, {}, 4, false, "3", {}},
        {"event sensor with three streams",
         Events(),
         "",
         {},
         {},
         3,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Event Format type: EVT3_0") + kChoice,
         {"Unsupported Event Format Detected: EVT3_0"}},
        {"another event format",
         Events(),
         "",
         {{0x168, 1}},
         {},
         4,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Event Format type: EVT2_1") + kChoice,
         {"Unsupported Event Format Detected(2): EVT2_1"}},
        {"the event format wins over multipart", Events(), Multipart(), {}, {{0x2108, 1}}, 4, false, "3", {}},
        {"multipart with five streams", "", Multipart(), {}, {{0x2108, 1}}, 5, false, "4", {}},
        {"multipart with four streams",
         "",
         Multipart(),
         {},
         {{0x2108, 1}},
         4,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Camera Detected") + kChoice,
         {"Unsupported Camera Detected"}},
        {"multipart off", "", Multipart() + Dsp(), {}, {{0x2100, 1}}, 5, false, "0", {}},
        {"GVSP asked, streamable", "", Dsp(), {}, {{0x2100, 1}}, 4, true, "0", {}},
        {"Automatic, streamable", "", Dsp(), {}, {{0x2100, 0}}, 4, true, "2", {}},
        {"Automatic, not streamable: no record", "", Dsp(), {}, {{0x2100, 0}}, 4, false, "0", {}},
        {"GVRSP, streamable", "", Dsp(), {}, {{0x2100, 2}}, 4, true, "2", {}},
        {"GVRSP, not streamable",
         "",
         Dsp(),
         {},
         {{0x2100, 2}},
         4,
         false,
         "0",
         {"Cannot force GVRSP because it is not supported on current connection!"}},
        {"Legacy leaves it to the camera's TCPEnable",
         TcpEnable(),
         Dsp(),
         {{0x160, 1}},
         {{0x2100, 3}},
         4,
         false,
         "1",
         {}},
        {"TCPEnable without a transport, one stream", TcpEnable(), "", {{0x160, 1}}, {}, 1, false, "0", {}},
        {"TCPEnable with a transport, one stream",
         TcpEnable() + Tsp() + Locked(),
         "",
         {{0x160, 1}},
         {},
         1,
         false,
         "0",
         {}},
        {"TCPEnable, transport, locked",
         TcpEnable() + Tsp() + Locked(),
         "",
         {{0x160, 1}, {0x110, 1}},
         {},
         4,
         false,
         "1",
         {}},
        {"TCPEnable, transport, not writable",
         TcpEnable() + Tsp("RO") + Locked(),
         "",
         {{0x160, 1}},
         {},
         4,
         false,
         "1",
         {}},
        {"TCPEnable unreadable counts as off", TcpEnable("WO"), "", {{0x160, 1}}, {}, 4, false, "0", {}},
        {"TCPEnable off, no transport", TcpEnable(), "", {}, {}, 4, false, "0", {}},
        {"transport unreadable",
         TcpEnable() + Tsp("WO"),
         "",
         {},
         {},
         4,
         false,
         "0",
         {"TransportStreamProtocol Node is Not Readable!"}},
        {"transport UDP", TcpEnable() + Tsp(), "", {{0x164, 0}}, {}, 1, false, "0", {}},
        {"transport TCP", TcpEnable() + Tsp(), "", {{0x164, 1}}, {}, 2, false, "1", {}},
        {"transport TCP with one stream",
         TcpEnable() + Tsp(),
         "",
         {{0x164, 1}},
         {},
         1,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Transport Stream Protocol: TCP") + kChoice,
         {}},
        {"transport RDMA", TcpEnable() + Tsp(), "", {{0x164, 2}}, {}, 3, false, "2", {}},
        {"transport RDMA_GVRSP", TcpEnable() + Tsp(), "", {{0x164, 4}}, {}, 4, false, "2", {}},
        {"transport RDMA3 with two streams",
         TcpEnable() + Tsp(),
         "",
         {{0x164, 5}},
         {},
         2,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Transport Stream Protocol: RDMA3") + kChoice,
         {}},
        {"an unknown transport",
         TcpEnable() + Tsp(),
         "",
         {{0x164, 6}},
         {},
         4,
         false,
         std::string("RuntimeException|RuntimeException: Unsupported Transport Stream Protocol: SCTP") + kChoice,
         {}},
    };
    return cases;
}

class StreamChoice : public StreamDevice {
protected:
    // The stream whose node map the device hands out, as a number, or the outcome.
    std::string Chosen() {
        // Stays empty when the map belongs to none of the streams, so such a result fails the
        // comparison instead of passing for a valid number.
        std::string number;
        const std::string outcome = Outcome([&] {
            GenApi::INodeMap* map = idevice_->GetTLStreamNodeMap();
            for (int i = 0; i < static_cast<int>(cam_->streams); ++i)
                if (device_->GetStreamNodeMap(i) == map) number = std::to_string(i);
        });
        return outcome == "ok" ? number : outcome;
    }
};

TEST_F(StreamChoice, EachSettingPicksItsStream) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Nodes, register values and the stream count are all in place before Create, so the new
        // node maps read them on first use and no cached value has to be dropped.
        Describe(c.camera, c.module);
        for (const auto& [a, v] : c.cameraValues) Camera(a, v);
        for (const auto& [a, v] : c.moduleValues) Module(a, v);
        cam_->streams = c.streams;
        cam_->gvrspStreamable = c.gvrsp;
        Create();
        EXPECT_EQ(Chosen(), c.expected);
        EXPECT_EQ(Logged(200), c.errors);
        // The link's GVRSP answer is asked whenever the protocol step is reached.
        const bool multipartOn =
            std::count(c.moduleValues.begin(), c.moduleValues.end(), std::make_pair(0x2108u, 1u)) > 0;
        // An event format or an active multipart setting decides before the device protocol is
        // looked at, and then the link is not asked. The "multipart off" row has both device
        // features with 0x2108 unset, so it does reach the step and expects one DevGetInfo.
        const bool protocolStep = c.module.find("DeviceStreamProtocol") != std::string::npos &&
                                  c.camera.find("EventFormat") == std::string::npos && !multipartOn;
        const auto calls = fake_.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DevGetInfo"), protocolStep ? 1 : 0);
        Destroy();
        // Register values would otherwise leak into the next row. The row "another event format"
        // writes 1 to 0x168, and the row after it writes nothing there, relying on 0 to get EVT3_0
        // and stream 3.
        fake_.Module(FakeProducer::Kind::RemoteDevice).memory.clear();
        fake_.Module(FakeProducer::Kind::Device).memory.clear();
    }
}

// An unlocked, writable transport is switched to TCP, once, by the choice itself;
// a locked one is left alone.
TEST_F(StreamChoice, AnUnlockedTcpCameraIsSwitchedToTcp) {
    Describe(TcpEnable() + Tsp() + Locked(), "");
    Camera(0x160, 1);
    Create();
    EXPECT_EQ(Chosen(), "1");
    EXPECT_EQ(CameraValue(0x164), 1u);
    // Counts the port writes since the device was made, so creating it must not write either: the
    // one write is the switch of 0x164 from 0 to 1.
    EXPECT_EQ(ProducerCalls({"GCWritePort"}).size(), 1u);
    Camera(0x164, 0);
    Camera(0x110, 1);
    // The two values above went straight into the scripted camera's memory, behind GenApi's back.
    // Without this call the node map could still answer with its cached transport and lock values.
    device_->GetNodeMap()->InvalidateNodes();
    EXPECT_EQ(Chosen(), "1");
    // The stream is 1 again because TCPEnable is on, yet the transport still reads the 0 put
    // there, which shows that the lock kept the choice from writing.
    EXPECT_EQ(CameraValue(0x164), 0u);
}

// With TCPEnable on and a writable transport the choice has to consult the lock node. Here there
// is none, so GenApi's own exception comes out; only its class is checked, not its text.
TEST_F(StreamChoice, WithoutTLParamsLockedGenApisNullPointerPasses) {
    Describe(TcpEnable() + Tsp(), "");
    Camera(0x160, 1);
    Create();
    EXPECT_TRUE(StartsWith(Chosen(), "LogicalErrorException|")) << Chosen();
}

// GVSP leads to stream 0 whatever the link answers, but the link is asked before the setting is
// weighed, so a failing query still ends the choice with an exception.
TEST_F(StreamChoice, ARefusedGvrspQueryIsThrownEvenForGvsp) {
    Describe("", Dsp());
    Module(0x2100, 1);
    Create();
    fake_.Fail("DevGetInfo", GenTL::GC_ERR_IO, "link gone");
    const std::string outcome = Chosen();
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_IO): Unable to get info about device "
                           "gvrsp streamable status (Device, `anonymous-namespace'::IsGvrspStreamable; "
                           "GenTL::DeviceGetInfo); "))
        << outcome;
    // The producer's own words follow the fixed prefix, so they are searched for separately.
    EXPECT_NE(outcome.find("link gone"), std::string::npos);
}

TEST_F(StreamChoice, TheNodeMapFollowsTheFeaturesAndLeavesTheCurrentStream) {
    Describe("", Dsp());
    Module(0x2100, 0);
    cam_->gvrspStreamable = true;
    Create();
    const uint32_t current = device_->CurrentStreamNumber();
    GenApi::INodeMap* first = idevice_->GetTLStreamNodeMap();
    EXPECT_EQ(idevice_->GetTLStreamNodeMap(), first);
    EXPECT_EQ(first, device_->GetStreamNodeMap(2));
    // Written through the node map, so the cached value is replaced with it and no invalidation is
    // needed. The next request picks again and moves from stream 2 to stream 0.
    Pellix::SetNodeValue<GenICam::gcstring>(idevice_->GetTLDeviceNodeMap(), "DeviceStreamProtocol", "GVSP");
    EXPECT_EQ(idevice_->GetTLStreamNodeMap(), device_->GetStreamNodeMap(0));
    // Asking for the node map is a query only: neither pick, 2 or 0, may change the stream the
    // device counts as current.
    EXPECT_EQ(device_->CurrentStreamNumber(), current);
}

TEST_F(StreamChoice, ADeviceWithoutStreamsHasNoStreamNodeMap) {
    cam_->streams = 0;
    Create();
    // The text names GetTLStreamNodeMap and not GetStreamNumber, so the refusal comes from the
    // caller, outside the choice itself.
    EXPECT_EQ(Outcome([&] { idevice_->GetTLStreamNodeMap(); }),
              "LogicalErrorException|LogicalErrorException: Device has no available streams (Device, "
              "Pellix::Device::GetTLStreamNodeMap)");
}

}  // namespace
