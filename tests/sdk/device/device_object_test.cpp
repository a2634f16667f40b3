// The device object built over the scripted producer's camera: where its
// description is read, the chunk subtree, the event-rate control, its streams, the
// line-scan multipart set-up, the connection state, action commands and the
// description's download.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "sdk/device/Device.h"
#include "sdk/system/System.h"
#include "tests/sdk/device/discard_device.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/sdk/support/outcome.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeProducer;
using tavric::testing::Outcome;
using tavric::testing::StartsWith;
using Kind = FakeProducer::Kind;

// Inserts nodes into a description, before its port.
void AddNodes(std::string& xml, const std::string& nodes) { xml.insert(xml.find("  <Port Name="), nodes); }

// `extra` is raw XML placed between the port and the sign; the line-scan nodes use it to turn
// caching off.
std::string IntReg(const std::string& name, unsigned address, int length, const char* access, const char* port,
                   const char* extra = "") {
    std::ostringstream s;
    // std::hex stays in force on the stream until std::dec; without the switch back a length of 16
    // would be written as 10.
    s << "  <IntReg Name=\"" << name << "\"><Address>0x" << std::hex << address << "</Address><Length>" << std::dec
      << length << "</Length><AccessMode>" << access << "</AccessMode><pPort>" << port << "</pPort>" << extra
      << "<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n";
    return s.str();
}

// Copies the bytes in host order, lowest address first, which agrees with the LittleEndian nodes
// on a little-endian host.
void Put(FakeProducer::ModuleScript& m, uint64_t address, const void* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) m.memory[address + i] = static_cast<const uint8_t*>(bytes)[i];
}

// Opens a system over one scripted interface with one camera, but creates no device: a test first
// edits the camera's description, memory or failures, then calls Create(), because the build is
// what reads them. A test that creates several devices destroys the last one and sets device_ to
// null before the next.
class DeviceBuild : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        cam_ = &fake_.AddDevice("eth0", "cam1");
        isystem_ = Pellix::OpenSystem();
        system_ = dynamic_cast<Pellix::System*>(isystem_);
        // The camera has to be scripted before this search, and the search has to run before the
        // list is read; at(0) throws if nothing was found.
        isystem_->UpdateDevices(100);
        info_ = isystem_->GetDevices().at(0);
        // Kept unedited, because AddNodes() adds to the script in place: a test that describes its
        // module twice starts again from these copies.
        baseDeviceXml_ = fake_.Module(Kind::Device).xml;
        baseCameraXml_ = Camera().xml;
        // Drops the calls made by opening and searching, so that a test counts its own alone.
        fake_.ClearCalls();
    }
    void TearDown() override {
        if (device_) {
            try {
                isystem_->DestroyDevice(device_);
                // Reached only if the destruction did not throw. After a refusal device_ stays set
                // and is deleted below; after a success the delete gets null and does nothing.
                device_ = nullptr;
            } catch (const GenICam::GenericException&) {
                // kept (no streams): deleted once the system has unlinked it
            }
        }
        if (isystem_) Pellix::CloseSystem(isystem_);
        delete device_;
    }
    // The creation's outcome; device_ holds the device when it succeeded.
    std::string Create() {
        // If CreateDevice() throws, the assignment does not happen and device_ keeps its former
        // value, so it has to be null beforehand for TearDown() to act rightly.
        return Outcome([&] { device_ = dynamic_cast<Pellix::Device*>(isystem_->CreateDevice(info_)); });
    }
    // Keeps the order of the reads and covers those since the last ClearCalls().
    std::vector<FakeProducer::PortRead> ReadsOf(Kind kind) {
        std::vector<FakeProducer::PortRead> reads;
        for (const auto& r : fake_.PortReads())
            if (r.kind == kind) reads.push_back(r);
        return reads;
    }
    size_t CallsOf(const std::string& name) {
        const auto calls = fake_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }
    // Returns a reference into the script, so an edit through it takes effect at the next
    // Create().
    FakeProducer::ModuleScript& Camera() { return fake_.Module(Kind::RemoteDevice); }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    FakeProducer::DeviceScript* cam_ = nullptr;
    Pellix::ISystem* isystem_ = nullptr;
    Pellix::System* system_ = nullptr;
    Pellix::DeviceInfo info_;
    Pellix::Device* device_ = nullptr;
    std::string baseDeviceXml_, baseCameraXml_;
};

// The URL's third and fourth pieces name address and length; scheme and file
// name are not looked at. One read, after the count and the URL's information.
TEST_F(DeviceBuild, TheDescriptionIsReadWhereTheUrlSays) {
    char length[16];
    // Both numbers in the URL are hexadecimal without a prefix: a description of 1000 bytes is
    // written as 3E8.
    std::snprintf(length, sizeof length, "%zX", Camera().xml.size());
    // Three spellings of one place: with a query behind the length, without a scheme, and with an
    // unknown scheme and a lower-case address. The address and length between the semicolons have
    // to come out the same.
    for (const std::string& url : {std::string("local:x;F0F00000;") + length + "?SchemaVersion=1.0.0",
                                   std::string("x.xml;F0F00000;") + length, std::string("zzz:x;f0f00000;") + length}) {
        SCOPED_TRACE(url);
        Camera().url = url;
        // Without this the second pass would find the first one's read as well, and the count of
        // one below would fail.
        fake_.ClearCalls();
        ASSERT_EQ(Create(), "ok");
        const auto reads = ReadsOf(Kind::RemoteDevice);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].address, 0xF0F00000u);
        EXPECT_EQ(reads[0].size, Camera().xml.size());
        EXPECT_NE(device_->GetNodeMap()->GetNode("Width"), nullptr);
        const auto calls = fake_.Calls();
        // Counting starts at the first GCGetNumPortURLs, so information calls made before it would
        // not be included in the six.
        const auto count = std::find(calls.begin(), calls.end(), "GCGetNumPortURLs");
        ASSERT_NE(count, calls.end());
        EXPECT_EQ(std::count(count, calls.end(), "GCGetPortURLInfo"), 6);
        // base() of a reverse iterator points just behind the element found, so the search for
        // GCReadPort covers what follows the last information call.
        const auto lastInfo = std::find(calls.rbegin(), calls.rend(), "GCGetPortURLInfo").base();
        EXPECT_NE(std::find(lastInfo, calls.end(), "GCReadPort"), calls.end());
        isystem_->DestroyDevice(device_);
        device_ = nullptr;
    }
    // Elsewhere in the camera's memory: the one read of that length at that address.
    Camera().url = "Local:x.xml;10000;3e67";
    fake_.ClearCalls();
    EXPECT_NE(Create(), "ok");  // zeros are no description
    const auto reads = ReadsOf(Kind::RemoteDevice);
    // The length is read as hexadecimal too: 3e67 asks for 15975 bytes. The read takes place in
    // full although its content is then refused.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].address, 0x10000u);
    EXPECT_EQ(reads[0].size, 0x3E67u);
}

TEST_F(DeviceBuild, WithoutItsDescriptionNoDeviceIsCreated) {
    const size_t live = fake_.LiveHandles();
    // The lengths are zero, 0x4000001, which is one byte more than 64 MiB, and none at all before
    // the query. They are refused before any memory is read.
    for (const char* url : {"local:x;10000;0", "local:x;10000;4000001", "local:x;10000;?none"}) {
        SCOPED_TRACE(url);
        Camera().url = url;
        fake_.ClearCalls();
        EXPECT_EQ(Create(),
                  "InvalidArgumentException|InvalidArgumentException: Description length out of range (Device, "
                  "`anonymous-namespace'::ReadXML)");
        EXPECT_TRUE(ReadsOf(Kind::RemoteDevice).empty());
        // The device was already open when the length was refused, so the failed creation has to
        // close it again, and just once.
        EXPECT_EQ(CallsOf("DevClose"), 1u);
        EXPECT_EQ(fake_.LiveHandles(), live);
    }
    // The scripted failure is used up by one creation: the next one gets past DevGetPort and fails
    // later, in the read.
    fake_.Fail("DevGetPort", GC_ERR_INVALID_HANDLE, "no remote port");
    std::string outcome = Create();
    EXPECT_TRUE(StartsWith(outcome,
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable "
                           "to get remote device (Device, `anonymous-namespace'::GetRemotePort; "
                           "GenTL::DevGetPort); "))
        << outcome;
    EXPECT_EQ(fake_.LiveHandles(), live);
    Camera().url.clear();
    // Here the port is found and the read itself fails, so the message names ReadXML and
    // GCReadPort.
    Camera().readResult = GC_ERR_IO;
    outcome = Create();
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_IO): Unable to read port (Device, "
                           "`anonymous-namespace'::ReadXML; GenTL::GCReadPort); "))
        << outcome;
    EXPECT_EQ(fake_.LiveHandles(), live);
}

TEST_F(DeviceBuild, TheChunkSubtree) {
    const std::string base = Camera().xml;
    // Present in all three cases: the chunk node alone makes no subtree, a category that leads to
    // it does.
    const std::string chunk = IntReg("ChunkWidth", 0x3000, 4, "RO", "Device");
    struct Case {
        const char* name;
        std::string nodes;
        const char* root;  // null: no subtree
    };
    // With both categories in the description the control category is the root; the data category
    // serves when it stands alone; with neither the factory stays empty, yet the device is still
    // created.
    const Case cases[] = {
        {"control category",
         "  <Category Name=\"ChunkDataControl\"><pFeature>ChunkWidth</pFeature></Category>\n"
         "  <Category Name=\"ChunkData\"><pFeature>ChunkWidth</pFeature></Category>\n" +
             chunk,
         "ChunkDataControl"},
        {"data category only", "  <Category Name=\"ChunkData\"><pFeature>ChunkWidth</pFeature></Category>\n" + chunk,
         "ChunkData"},
        {"none", chunk, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The nodes of the last case have to go first, since AddNodes() would otherwise put a
        // second ChunkWidth beside the old one.
        Camera().xml = base;
        AddNodes(Camera().xml, c.nodes);
        ASSERT_EQ(Create(), "ok");
        GenApi::CNodeMapFactory& factory = device_->ChunkNodeMapFactory();
        EXPECT_EQ(factory.IsEmpty(), c.root == nullptr);
        if (c.root) {
            GenApi::INodeMap* map = factory.CreateNodeMap("Chunk", false);
            EXPECT_NE(map->GetNode(c.root), nullptr);
            EXPECT_NE(map->GetNode("ChunkWidth"), nullptr);
            // The map belongs to whoever created it from the factory, so the test frees it, and
            // does so while the device that owns the factory still exists.
            dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
        }
        isystem_->DestroyDevice(device_);
        device_ = nullptr;
    }
}

// An event-based sensor on a slow link gets its event rate capped.
TEST_F(DeviceBuild, TheEventRateControl) {
    const std::string base = Camera().xml;
    struct Case {
        const char* name;
        bool eventFormat;
        uint64_t linkSpeed;
        double rateLimit;
        const char* rateAccess;
        double expectedLimit;
        uint32_t expectedEnable;
    };
    // The cap grows with the link speed: 125000000 gives 20.0 and 12500000 gives 2.0, so 6250000
    // per unit of rate. A limit of 25.0 is lowered to 20.0, one of 15.0 is kept, and both get the
    // control enabled. The fast link is left alone entirely, with the control still off. Where the
    // limit cannot be written, the enable stays 0 as well and the creation still succeeds.
    const Case cases[] = {
        {"no event format", false, 125000000, 25.0, "RW", 25.0, 0},
        {"capped", true, 125000000, 25.0, "RW", 20.0, 1},
        {"already below", true, 125000000, 15.0, "RW", 15.0, 1},
        {"fast link", true, 312500000, 25.0, "RW", 25.0, 0},
        {"read-only limit", true, 125000000, 25.0, "RO", 25.0, 0},
        {"limit below its minimum", true, 12500000, 25.0, "RW", 25.0, 0},  // 2.0 is refused by the node
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera().xml = base;
        // The case before may have left a 1 in the enable register; without the clearing "fast
        // link" would start from the value that "already below" wrote.
        Camera().memory.clear();
        // The registers must not overlap: the format takes 0x1200 to 0x1203, the link speed 0x1204
        // to 0x120B, the limit 0x1210 to 0x1217 and the enable 0x1218 to 0x121B.
        std::string nodes = IntReg("DeviceLinkSpeed", 0x1204, 8, "RO", "Device") +
                            "  <Float Name=\"ErcRateLimit\"><pValue>ErcRateLimitReg</pValue><Min>5.0</Min>"
                            "<Max>100.0</Max></Float>\n"
                            "  <FloatReg Name=\"ErcRateLimitReg\"><Address>0x1210</Address><Length>8</Length>"
                            "<AccessMode>" +
                            c.rateAccess +
                            "</AccessMode><pPort>Device</pPort><Endianess>LittleEndian</Endianess></FloatReg>\n"
                            "  <Boolean Name=\"ErcEnable\"><pValue>ErcEnableReg</pValue><OnValue>1</OnValue>"
                            "<OffValue>0</OffValue></Boolean>\n" +
                            IntReg("ErcEnableReg", 0x1218, 4, "RW", "Device");
        // No value is put at its address, so what differs between the cases is whether the node
        // exists, not what it reads.
        if (c.eventFormat) nodes += IntReg("EventFormat", 0x1200, 4, "RO", "Device");
        AddNodes(Camera().xml, nodes);
        // Link speed and limit have to be in memory before Create(), since the capping happens
        // during the build.
        Put(Camera(), 0x1204, &c.linkSpeed, 8);
        Put(Camera(), 0x1210, &c.rateLimit, 8);
        ASSERT_EQ(Create(), "ok");
        double limit = 0;
        uint32_t enable = 0;
        // Read from the camera's memory and not through the node map, so the check sees what was
        // really written to the camera and no cached value.
        for (int i = 0; i < 8; ++i) reinterpret_cast<uint8_t*>(&limit)[i] = Camera().memory[0x1210 + i];
        for (int i = 0; i < 4; ++i) reinterpret_cast<uint8_t*>(&enable)[i] = Camera().memory[0x1218 + i];
        EXPECT_DOUBLE_EQ(limit, c.expectedLimit);
        EXPECT_EQ(enable, c.expectedEnable);
        // A camera with "EventFormat" as a plain integer has no stream choice, so
        // its stop (and the system's destruction) is refused.
        tavric::testing::DiscardDevice(isystem_, device_);
        device_ = nullptr;
    }
}

TEST_F(DeviceBuild, EveryStreamOpenForTheDevicesLife) {
    // Its description cannot be loaded, yet the stream is opened and keeps its number: index 1
    // gives null, and index 3 still means the stream "3".
    fake_.StreamModule("1").url = "file:///no/such/SFNC_GenTLDataStream.xml";
    ASSERT_EQ(Create(), "ok");
    EXPECT_EQ(fake_.StreamOpens(), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_NE(device_->GetStreamNodeMap(0), nullptr);
    EXPECT_EQ(device_->GetStreamNodeMap(1), nullptr);  // listed without a description
    EXPECT_NE(device_->GetStreamNodeMap(3)->GetNode("DataStreamValue"), nullptr);
    // The index is checked at both ends: with four streams 4 is one too many, and -1 is refused in
    // the same way. A null map, by contrast, means a valid stream without a description.
    const std::string indexing =
        "RuntimeException|RuntimeException: error indexing a stream! (Device, Pellix::Device::GetStreamNodeMap)";
    EXPECT_EQ(Outcome([&] { device_->GetStreamNodeMap(4); }), indexing);
    EXPECT_EQ(Outcome([&] { device_->GetStreamNodeMap(-1); }), indexing);
    fake_.ClearCalls();
    isystem_->DestroyDevice(device_);
    device_ = nullptr;
    EXPECT_EQ(CallsOf("DSClose"), 4u);
    EXPECT_EQ(fake_.LiveHandles(), 2u);

    // A fifth stream shows that the number opened comes from the producer and is not fixed at
    // four.
    cam_->streams = 5;
    fake_.ClearCalls();
    ASSERT_EQ(Create(), "ok");
    EXPECT_EQ(fake_.StreamOpens(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

// A stream that cannot be opened: those before it are closed again, highest
// first, and the creation fails with the producer's code.
TEST_F(DeviceBuild, AFailingStreamUndoesTheBuild) {
    const size_t live = fake_.LiveHandles();
    // The streams "0" and "1" are open by the time "2" fails, which is why two closings are
    // expected.
    cam_->streamOpenFailures["2"] = {GC_ERR_RESOURCE_IN_USE, "stream 2 is busy"};
    const std::string outcome = Create();
    EXPECT_TRUE(StartsWith(outcome,
                           "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to "
                           "open datastream (Device, `anonymous-namespace'::EnumerateStreams; "
                           "GenTL::DevOpenDataStream); "))
        << outcome;
    auto calls = fake_.Calls();
    // Reduces the log to the two kinds of closing, so that their order can be compared: the
    // streams go before the device they were opened from.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const std::string& c) { return c != "DSClose" && c != "DevClose"; }),
                calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"DSClose", "DSClose", "DevClose"}));
    EXPECT_EQ(fake_.LiveHandles(), live);
    // The interface must not go on listing a device whose creation failed.
    EXPECT_EQ(system_->Interfaces().front()->DeviceCount(), 0u);

    // A stream whose description is refused is closed itself, then the ones before.
    cam_->streamOpenFailures.clear();
    // A cut-off document that no parser accepts. Unlike the missing file above, which leaves a
    // stream without a node map, this makes the creation fail.
    fake_.StreamModule("1").xml = "<RegisterDescription";
    fake_.ClearCalls();
    EXPECT_NE(Create(), "ok");
    calls = fake_.Calls();
    // Stream "1" had been opened before its description was refused, so it is closed along with
    // "0"; "2" is not tried any more.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DSClose"), 2);
    EXPECT_EQ(fake_.StreamOpens(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(fake_.LiveHandles(), live);
}

// Without streams the device is built; its stream operations say so, and a
// destruction keeps it (its stop fails).
TEST_F(DeviceBuild, ADeviceWithoutStreams) {
    cam_->streams = 0;
    ASSERT_EQ(Create(), "ok");
    // The common start of the messages; each call below adds its own method name and the closing
    // bracket.
    const std::string none =
        "LogicalErrorException|LogicalErrorException: Device has no available streams (Device, "
        "Pellix::Device::";
    EXPECT_EQ(Outcome([&] { device_->StartStream(4); }), none + "StartStream)");
    EXPECT_EQ(Outcome([&] { device_->GetImage(10); }), none + "GetImage)");
    EXPECT_EQ(Outcome([&] { device_->GetBuffer(10); }), none + "GetBuffer)");
    // The null buffer does not matter here, because the lack of streams is reported first.
    EXPECT_EQ(Outcome([&] { device_->RequeueBuffer(nullptr); }), none + "RequeueBuffer)");
    EXPECT_EQ(Outcome([&] { device_->WaitForNextLeader(10); }), none + "WaitForNextLeader)");
    const std::string stop =
        "LogicalErrorException|LogicalErrorException: Failure stopping stream due to device not "
        "having been streaming (Device, Pellix::Device::StopStream)";
    // Destroying a device stops its stream first, and that error passes through to the caller
    // before the device is unlinked; TearDown() meets the same refusal and deletes the device
    // itself.
    EXPECT_EQ(Outcome([&] { isystem_->DestroyDevice(device_); }), stop);
    EXPECT_EQ(system_->Interfaces().front()->DeviceCount(), 1u);  // kept
}

// The device module's multipart switch and the stream selection it causes.
class LineScan : public DeviceBuild {
protected:
    // Call it before Create() and on unedited descriptions, since it adds nodes to both modules. A
    // null scanType leaves the camera without a DeviceScanType node, which is a case of its own
    // and not the same as "Areascan".
    void Describe(const char* scanType, uint32_t streams) {
        cam_->streams = streams;
        auto& tl = fake_.Module(Kind::Device).xml;
        // The second switch is available only while the first one's register is not zero, so a
        // device that turns the first off also blocks writes to the second. Caching is off so that
        // a read shows what the register holds now.
        AddNodes(tl, "  <Boolean Name=\"MultipartFeaturesImplementedEnable\"><pValue>MfieReg</pValue></Boolean>\n" +
                         IntReg("MfieReg", 0x2000, 8, "RW", "DevicePort", "<Cachable>NoCache</Cachable>") +
                         "  <Boolean Name=\"StreamMultipartEnable\"><pIsAvailable>MfieReg</pIsAvailable>"
                         "<pValue>SmeReg</pValue></Boolean>\n" +
                         IntReg("SmeReg", 0x2008, 8, "RW", "DevicePort", "<Cachable>NoCache</Cachable>"));
        const uint64_t preset = 1;  // what the producer gave the switch
        Put(fake_.Module(Kind::Device), 0x2000, &preset, 8);
        if (!scanType) return;
        AddNodes(Camera().xml,
                 "  <Enumeration Name=\"DeviceScanType\"><EnumEntry Name=\"Areascan\"><Value>0</Value></EnumEntry>"
                 "<EnumEntry Name=\"Linescan\"><Value>1</Value></EnumEntry><pValue>ScanTypeReg</pValue>"
                 "</Enumeration>\n" +
                     IntReg("ScanTypeReg", 0x1100, 4, "RO", "Device"));
        // These numbers match the enumeration's entries above: Linescan is 1, and any other text
        // counts as Areascan with 0.
        const uint32_t value = std::string(scanType) == "Linescan" ? 1 : 0;
        Put(Camera(), 0x1100, &value, 4);
    }
    bool Switch() {
        return Pellix::GetNodeValue<bool>(device_->GetTLDeviceNodeMap(), "MultipartFeaturesImplementedEnable");
    }
    size_t StreamReads() { return ReadsOf(Kind::DataStream).size(); }
};

TEST_F(LineScan, ALineScanCameraSelectsTheMultipartStreamOnEveryWrite) {
    for (uint32_t streams : {5u, 4u}) {
        SCOPED_TRACE(streams);
        // The second pass describes the modules again, so the nodes of the first have to be
        // removed.
        fake_.Module(Kind::Device).xml = baseDeviceXml_;
        Camera().xml = baseCameraXml_;
        Describe("Linescan", streams);
        ASSERT_EQ(Create(), "ok");
        EXPECT_TRUE(Switch());
        // This read fills the cache. The log is then cleared, and the same read again must not
        // reach the port; otherwise the single read expected after the write would prove nothing.
        Pellix::GetNodeValue<int64_t>(device_->GetStreamNodeMap(0), "DataStreamValue");
        fake_.ClearCalls();
        Pellix::GetNodeValue<int64_t>(device_->GetStreamNodeMap(0), "DataStreamValue");
        EXPECT_EQ(StreamReads(), 0u);  // cached
        Pellix::SetNodeValue<bool>(device_->GetTLDeviceNodeMap(), "StreamMultipartEnable", true);
        // With five streams the write selects the last one, index 4; with four the selection stays
        // at 0. The stream's cached values are dropped in both cases, as the read below shows.
        EXPECT_EQ(device_->CurrentStreamNumber(), streams == 5 ? 4u : 0u);
        Pellix::GetNodeValue<int64_t>(device_->GetStreamNodeMap(0), "DataStreamValue");
        EXPECT_EQ(StreamReads(), 1u);  // invalidated
        // Multipart on four streams has no stream choice: the stop is refused.
        tavric::testing::DiscardDevice(isystem_, device_);
        device_ = nullptr;
    }
}

TEST_F(LineScan, AnAreaScanCameraOrNoneLeavesNoCallback) {
    Describe("Areascan", 5);
    ASSERT_EQ(Create(), "ok");
    // The switch was preset to 1, so false means that the build turned it off for an area-scan
    // camera.
    EXPECT_FALSE(Switch());
    isystem_->DestroyDevice(device_);
    device_ = nullptr;

    fake_.Module(Kind::Device).xml = baseDeviceXml_;
    Camera().xml = baseCameraXml_;
    Describe(nullptr, 5);  // no DeviceScanType: the switch keeps the producer's value
    ASSERT_EQ(Create(), "ok");
    EXPECT_TRUE(Switch());
    // The write is accepted because the switch is still on, so the unchanged stream number is due
    // to the missing callback and not to a refused write.
    Pellix::SetNodeValue<bool>(device_->GetTLDeviceNodeMap(), "StreamMultipartEnable", true);
    EXPECT_EQ(device_->CurrentStreamNumber(), 0u);  // no callback
}

TEST_F(DeviceBuild, TheConnectionStateFollowsTheProducer) {
    ASSERT_EQ(Create(), "ok");
    EXPECT_TRUE(device_->IsConnected());
    // The same device object now reports false, so the state is asked for at each call and not
    // remembered from the creation.
    fake_.SetConnected("cam1", false);
    EXPECT_FALSE(device_->IsConnected());
    // A query that fails is not taken as "disconnected": the call throws with the producer's code.
    // The script knows the function as DevGetInfo, while the message calls it DeviceGetInfo.
    fake_.Fail("DevGetInfo", GC_ERR_INVALID_HANDLE, "no control channel");
    const std::string outcome = Outcome([&] { device_->IsConnected(); });
    EXPECT_TRUE(StartsWith(outcome,
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable "
                           "to get info about device connection status (Device, "
                           "Pellix::Device::IsConnected; GenTL::DeviceGetInfo); "))
        << outcome;
}

TEST_F(DeviceBuild, ActionCommandsReachTheProducerUnchanged) {
    ASSERT_EQ(Create(), "ok");
    device_->SendActionCommand(1, 2, 3, 0);
    // The highest key has to arrive as it is, without being cut or treated as a special value; the
    // last argument is the action time.
    device_->SendActionCommand(0xFFFFFFFF, 5, 6, 1);
    const auto calls = fake_.ActionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].deviceKey, 1u);
    EXPECT_EQ(calls[0].groupKey, 2u);
    EXPECT_EQ(calls[0].groupMask, 3u);
    EXPECT_EQ(calls[0].actionTime, 0u);
    EXPECT_EQ(calls[1].deviceKey, 0xFFFFFFFFu);
    EXPECT_EQ(calls[1].actionTime, 1u);
    fake_.Fail("DevSendActionCommand", GC_ERR_TIMEOUT, "no ACTION_ACK");
    const std::string outcome = Outcome([&] { device_->SendActionCommand(1, 2, 3, 0); });
    EXPECT_TRUE(StartsWith(outcome,
                           "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Failed to issue action "
                           "command (Device, Pellix::Device::SendActionCommand; "
                           "GenTL::DeviceSendActionCommand); "))
        << outcome;
    // The producer's own error text has to survive in the message, behind the part that the device
    // adds.
    EXPECT_NE(outcome.find("no ACTION_ACK"), std::string::npos);
}

class Download : public DeviceBuild {
protected:
    // The device module's serial number as its description serves it.
    void Serial(const std::string& serial) {
        auto& tl = fake_.Module(Kind::Device);
        // Starting from the unedited description lets a test call this repeatedly without piling
        // up serial number nodes.
        tl.xml = baseDeviceXml_;
        AddNodes(tl.xml,
                 "  <StringReg Name=\"DeviceSerialNumber\"><Address>0x2100</Address><Length>64</Length>"
                 "<AccessMode>RO</AccessMode><pPort>DevicePort</pPort><Cachable>NoCache</Cachable>"
                 "</StringReg>\n");
        // Clears the whole register first, so that no characters of an earlier serial remain
        // behind a shorter one and the text ends in a zero.
        for (int i = 0; i < 64; ++i) tl.memory[0x2100 + i] = 0;
        Put(tl, 0x2100, serial.data(), serial.size());
    }
    // Gives an empty string for a missing file as well as for an empty one; where the difference
    // matters, the test asks access().
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // One message for every cause tested here: an unusable serial, a missing one, a failed write
    // and a file that cannot be created.
    const std::string failure =
        "RuntimeException|RuntimeException: Unable to download XML (Device, Pellix::Device::DownloadXml)";
};

TEST_F(Download, TheKeptTextReplacesTheFile) {
    Serial("EMU0001");
    ASSERT_EQ(Create(), "ok");
    {
        std::ofstream old("EMU0001.xml", std::ios::binary);
        // Longer than the description, so that a download which overwrote the start without
        // truncating would leave a tail of x and spoil the parse below.
        old << std::string(100000, 'x');
    }
    device_->DownloadXml();
    // The second download has to replace the first; an appended copy would make a document with
    // two roots, which does not parse.
    device_->DownloadXml();
    const std::string text = Read("EMU0001.xml");
    EXPECT_GT(text.size(), 100u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("Width"), std::string::npos);
    // What it holds is the description the node map was built from: it builds one.
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, text.data(), text.size());
    GenApi::INodeMap* map = factory.CreateNodeMap();
    EXPECT_NE(map->GetNode("Width"), nullptr);
    dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
}

TEST_F(Download, NoFileForASerialThatIsNoFileName) {
    // An empty serial would give the bare name ".xml", and the others contain a path or drive
    // separator. The device is still created with each of them; it is the download that is
    // refused.
    for (const char* serial : {"", "a\\b", "a/b", "a:b"}) {
        SCOPED_TRACE(serial);
        Serial(serial);
        ASSERT_EQ(Create(), "ok");
        EXPECT_EQ(Outcome([&] { device_->DownloadXml(); }), failure);
        isystem_->DestroyDevice(device_);
        device_ = nullptr;
    }
    EXPECT_EQ(Read(".xml"), "");
    EXPECT_NE(access(".xml", F_OK), 0);
    // A name cut at its separator would leave a file or directory "a" behind.
    EXPECT_NE(access("a", F_OK), 0);
    fake_.Module(Kind::Device).xml = baseDeviceXml_;  // no serial number at all
    ASSERT_EQ(Create(), "ok");
    EXPECT_EQ(Outcome([&] { device_->DownloadXml(); }), failure);
}

TEST_F(Download, AFileThatCannotBeWrittenIsAFailure) {
    Serial("EMU0002");
    ASSERT_EQ(Create(), "ok");
    // Opening /dev/full works, but writing to it reports a full disk. The error may show up only
    // when buffered data is flushed, so a check of the open alone would miss it.
    ASSERT_EQ(symlink("/dev/full", "EMU0002.xml"), 0);
    EXPECT_EQ(Outcome([&] { device_->DownloadXml(); }), failure);  // the write fails
    // The link has to go, or the last download would be written to /dev/full again.
    ASSERT_EQ(unlink("EMU0002.xml"), 0);
    // A working directory that is gone: nothing can be created in it.
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // Removes the directory the process is standing in; creating a file by a relative name then
    // fails at the open, not at the write.
    ASSERT_EQ(rmdir("../gone"), 0);
    EXPECT_EQ(Outcome([&] { device_->DownloadXml(); }), failure);
    ASSERT_EQ(chdir(".."), 0);
    // The two failures leave nothing behind in the device: the same object writes its file once
    // the directory is usable again.
    EXPECT_EQ(Outcome([&] { device_->DownloadXml(); }), "ok");  // still usable
}

}  // namespace
