// The control channel of the emulated camera, driven by the tests' own GVCP
// client: discovery, registers, memory, the description, status codes,
// privilege, heartbeat, FORCEIP and actions.

#include <zip.h>

#include <thread>

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

using tavric::camemu::EmulatorConfig;

std::vector<uint8_t> Addresses(std::initializer_list<uint32_t> list) {
    std::vector<uint8_t> p;
    for (uint32_t a : list) Append32(&p, a);
    return p;
}

class ControlChannel : public CameraTest {};

// Broadcast and unicast discovery answer with the real identity of the camera:
// version, MAC, IP configuration, address, mask, names and serial number.
TEST_F(ControlChannel, DiscoveryBroadcastAndUnicastCarryTheIdentity) {
    EmulatorConfig cfg;
    cfg.serial = "SN-4711";
    cfg.user_name = "bench";
    cfg.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    START_CAMERA(cfg);
    GvcpClient c(camera_ip_);
    for (uint32_t to : {0xFFFFFFFFu, camera_ip_}) {
        auto a = c.Wait(c.Send(0x0002, {}, 0x11, to));
        ASSERT_TRUE(a) << "no discovery answer to " << std::hex << to;
        EXPECT_EQ(a->status, kOk);
        EXPECT_EQ(a->answer, 0x0003);
        ASSERT_EQ(a->payload.size(), 248u);
        const uint8_t* d = a->payload.data();
        EXPECT_EQ(Be16(d), 2);            // version 2.x
        EXPECT_EQ(Be16(d + 10), 0x0011);  // MAC high
        EXPECT_EQ(Be32(d + 12), 0x22334455u);
        EXPECT_NE(Be32(d + 16), 0u);  // IP configuration options
        EXPECT_NE(Be32(d + 20), 0u);  // current IP configuration
        EXPECT_EQ(Be32(d + 36), camera_ip_);
        EXPECT_EQ(Be32(d + 52), 0xFFFF0000u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 72)), "Tavric");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 216)), "SN-4711");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 232)), "bench");
    }
}

// READREG and WRITEREG with several registers in one message; a failing entry
// stops the write and its index comes back.
TEST_F(ControlChannel, MultiRegisterReadAndWrite) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    const uint32_t width = Reg("Width").address, height = Reg("Height").address;
    std::vector<uint8_t> w;
    for (auto [a, v] : {std::pair{width, 640u}, {height, 480u}}) {
        Append32(&w, a);
        Append32(&w, v);
    }
    auto wa = c.Transact(0x0082, w);
    ASSERT_TRUE(wa);
    EXPECT_EQ(wa->status, kOk);
    EXPECT_EQ(Be16(wa->payload.data() + 2), 2);
    auto ra = c.Transact(0x0080, Addresses({width, height, kRegVersion}));
    ASSERT_TRUE(ra);
    ASSERT_EQ(ra->payload.size(), 12u);
    EXPECT_EQ(Be32(ra->payload.data()), 640u);
    EXPECT_EQ(Be32(ra->payload.data() + 4), 480u);
    EXPECT_EQ(Be32(ra->payload.data() + 8) >> 16, 2u);

    // Second entry out of range: the first is written, the second and third not.
    std::vector<uint8_t> bad;
    for (auto [a, v] : {std::pair{width, 320u}, {height, 99999u}, {width, 128u}}) {
        Append32(&bad, a);
        Append32(&bad, v);
    }
    auto ba = c.Transact(0x0082, bad);
    ASSERT_TRUE(ba);
    EXPECT_EQ(ba->status, kInvalidParameter);
    EXPECT_EQ(Be16(ba->payload.data() + 2), 1);
    EXPECT_EQ(ReadInt(c, "Width"), 320u);
    EXPECT_EQ(ReadInt(c, "Height"), 480u);
}

// Each malformed or refused request gets its standard status code.
TEST_F(ControlChannel, BadRequestsGetStandardStatusCodes) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    struct Case {
        const char* what;
        uint16_t command;
        std::vector<uint8_t> payload;
        uint16_t status;
    };
    std::vector<uint8_t> write_ro, write_range, readmem_odd, readmem_unaligned, write_mem_odd, unknown_reg;
    Append32(&write_ro, Reg("SensorWidth").address);
    Append32(&write_ro, 100);
    Append32(&write_range, Reg("BinningHorizontal").address);
    Append32(&write_range, 9);
    Append32(&readmem_odd, 0x0048);
    Append16(&readmem_odd, 0);
    Append16(&readmem_odd, 6);
    Append32(&readmem_unaligned, 0x0049);
    Append16(&readmem_unaligned, 0);
    Append16(&readmem_unaligned, 8);
    Append32(&write_mem_odd, 0x00E8);
    write_mem_odd.insert(write_mem_odd.end(), {1, 2, 3});
    const std::vector<Case> cases = {
        {"unaligned register", 0x0080, Addresses({0x0006}), kBadAlignment},
        {"unmapped register", 0x0080, Addresses({0x00F00000}), kInvalidAddress},
        {"gap in bootstrap block", 0x0080, Addresses({0x0100}), kInvalidAddress},
        {"write-only register read", 0x0080, Addresses({kRegSwitchoverKey}), kAccessDenied},
        {"read-only register written", 0x0082, write_ro, kWriteProtect},
        {"value out of range", 0x0082, write_range, kInvalidParameter},
        {"READMEM count not a multiple of 4", 0x0084, readmem_odd, kInvalidParameter},
        {"READMEM unaligned", 0x0084, readmem_unaligned, kBadAlignment},
        {"WRITEMEM data not a multiple of 4", 0x0086, write_mem_odd, kInvalidParameter},
        {"empty READREG", 0x0080, {}, kInvalidParameter},
        {"unknown command", 0x0070, {}, kNotImplemented},
    };
    for (const auto& k : cases) {
        auto a = c.Transact(k.command, k.payload);
        ASSERT_TRUE(a) << k.what;
        EXPECT_EQ(a->status, k.status) << k.what;
        EXPECT_EQ(a->answer, k.command + 1) << k.what;
    }
    // A header announcing more payload than the datagram holds.
    std::vector<uint8_t> raw = {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x12, 0x34, 0, 0, 0, 0};
    c.peer().SendTo(camera_ip_, 3956, raw);
    auto a = c.Wait(0x1234);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, kInvalidHeader);
    // Datagrams without the GVCP key are not answered at all.
    raw[0] = 0x43;
    raw[7] = 0x35;
    c.peer().SendTo(camera_ip_, 3956, raw);
    EXPECT_FALSE(c.Wait(0x1235, Ms(200)));
}

// The first URL names the description in the camera's memory; read by
// READMEM it is the served text, plain or as a zip archive holding it.
TEST_F(ControlChannel, DescriptionReadThroughTheFirstUrl) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        EmulatorConfig cfg;
        cfg.zipped_xml = zipped;
        TearDown();
        START_CAMERA(cfg);
        GvcpClient c(camera_ip_);
        std::vector<uint8_t> url_bytes;
        ASSERT_TRUE(c.ReadBlock(kRegFirstUrl, 512, &url_bytes));
        std::string url(reinterpret_cast<const char*>(url_bytes.data()));
        ASSERT_EQ(url.rfind("Local:", 0), 0u) << url;
        auto p1 = url.find(';'), p2 = url.find(';', p1 + 1);
        ASSERT_NE(p2, std::string::npos) << url;
        const std::string file = url.substr(6, p1 - 6);
        const uint32_t address = uint32_t(std::stoul(url.substr(p1 + 1, p2 - p1 - 1), nullptr, 16));
        const size_t size = std::stoul(url.substr(p2 + 1), nullptr, 16);
        EXPECT_EQ(file.substr(file.size() - 4), zipped ? ".zip" : ".xml");
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(c.ReadBlock(address, size, &bytes));
        std::string text;
        if (!zipped) {
            text.assign(bytes.begin(), bytes.end());
        } else {
            zip_error_t err;
            zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
            zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
            ASSERT_NE(za, nullptr);
            ASSERT_EQ(zip_get_num_entries(za, 0), 1);
            zip_stat_t st;
            ASSERT_EQ(zip_stat_index(za, 0, 0, &st), 0);
            zip_file_t* f = zip_fopen_index(za, 0, 0);
            text.resize(size_t(st.size));
            EXPECT_EQ(zip_fread(f, text.data(), st.size), zip_int64_t(st.size));
            zip_fclose(f);
            zip_close(za);
        }
        EXPECT_EQ(text, cam_->Xml());
    }
}

// The manifest lists the two descriptions, each with its URL register, file
// version 1.0.0 and schema 1.1 in the standard's fields of the entry's first
// word (file major 31-26, minor 25-20, subminor 19-14, schema major 13-8,
// schema minor 7-2). A description reads up to its size rounded up to 4 bytes,
// the padding as zeros; reads reaching further are refused.
TEST_F(ControlChannel, ManifestEntriesAndDescriptionBounds) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    uint32_t header = 0;
    ASSERT_EQ(c.ReadReg(0x9000, &header), kOk);
    EXPECT_EQ(header >> 26, 2u);
    std::vector<std::pair<uint32_t, size_t>> files;  // address, size
    for (uint32_t entry : {0x9008u, 0x9010u}) {
        SCOPED_TRACE(entry);
        auto a = c.Transact(0x0080, Addresses({entry, entry + 4}));
        ASSERT_TRUE(a && a->status == kOk && a->payload.size() == 8);
        const uint32_t w = Be32(a->payload.data());
        EXPECT_EQ(w, 0x04000104u) << std::hex << w;
        EXPECT_EQ((w >> 26) & 0x3F, 1u);  // file major
        EXPECT_EQ((w >> 20) & 0x3F, 0u);  // file minor
        EXPECT_EQ((w >> 14) & 0x3F, 0u);  // file subminor
        EXPECT_EQ((w >> 8) & 0x3F, 1u);   // schema major
        EXPECT_EQ((w >> 2) & 0x3F, 1u);   // schema minor
        const uint32_t url_register = Be32(a->payload.data() + 4);
        EXPECT_EQ(url_register, entry == 0x9008 ? 0x0200u : 0x0400u);
        std::vector<uint8_t> url_bytes;
        ASSERT_TRUE(c.ReadBlock(url_register, 512, &url_bytes));
        const std::string url(reinterpret_cast<const char*>(url_bytes.data()));
        const auto p1 = url.find(';'), p2 = url.find(';', p1 + 1);
        ASSERT_NE(p2, std::string::npos) << url;
        files.emplace_back(uint32_t(std::stoul(url.substr(p1 + 1, p2 - p1 - 1), nullptr, 16)),
                           std::stoul(url.substr(p2 + 1), nullptr, 16));
    }
    for (auto [address, size] : files) {
        SCOPED_TRACE(size);
        const size_t padded = (size + 3) & ~size_t(3);
        std::vector<uint8_t> last;
        ASSERT_EQ(c.ReadMem(uint32_t(address + padded - 8), 8, &last), kOk);
        ASSERT_EQ(last.size(), 8u);
        for (size_t i = size; i < padded; ++i) EXPECT_EQ(last[i - (padded - 8)], 0) << "padding byte " << i;
        std::vector<uint8_t> ignored;
        EXPECT_EQ(c.ReadMem(uint32_t(address + padded - 4), 8, &ignored), kInvalidAddress);
        EXPECT_EQ(c.ReadMem(uint32_t(address + padded), 4, &ignored), kInvalidAddress);
    }
}

// A second application is refused control and writes while the first holds
// control; with exclusive access even its reads are refused; releasing lets it in.
TEST_F(ControlChannel, PrivilegeIsEnforcedAgainstASecondApplication) {
    START_CAMERA();
    GvcpClient first(camera_ip_), second(camera_ip_);
    ASSERT_EQ(first.WriteReg(kRegCcp, 2), kOk);
    EXPECT_EQ(second.WriteReg(kRegCcp, 2), kAccessDenied);
    EXPECT_EQ(WriteInt(second, "Width", 640), kAccessDenied);
    uint32_t v = 0;
    EXPECT_EQ(second.ReadReg(kRegCcp, &v), kOk);  // monitor access
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(WriteInt(first, "Width", 640), kOk);

    ASSERT_EQ(first.WriteReg(kRegCcp, 1), kOk);  // exclusive
    EXPECT_EQ(second.ReadReg(kRegCcp, &v), kAccessDenied);
    EXPECT_EQ(first.WriteReg(kRegCcp, 0), kOk);  // release
    EXPECT_EQ(second.WriteReg(kRegCcp, 2), kOk);
    EXPECT_FALSE(cam_->ControllerAddress().empty());
}

// With switchover enabled and a key set, a second application that presents
// the key takes control; a wrong key is refused.
TEST_F(ControlChannel, SwitchoverKeyHandsControlOver) {
    START_CAMERA();
    GvcpClient first(camera_ip_), second(camera_ip_);
    ASSERT_EQ(first.WriteReg(kRegCcp, 2 | 4), kOk);
    ASSERT_EQ(first.WriteReg(kRegSwitchoverKey, 0x5A5A), kOk);
    EXPECT_EQ(second.WriteReg(kRegCcp, 0x1234u << 16 | 2), kAccessDenied);
    EXPECT_EQ(second.WriteReg(kRegCcp, 0x5A5Au << 16 | 2), kOk);
    EXPECT_EQ(WriteInt(first, "Width", 640), kAccessDenied);
    EXPECT_EQ(WriteInt(second, "Width", 640), kOk);
}

// The privilege is dropped when the controller stops talking for longer than
// the heartbeat time-out, and not before.
TEST_F(ControlChannel, PrivilegeDroppedWhenTheHeartbeatStops) {
    START_CAMERA();
    GvcpClient first(camera_ip_), second(camera_ip_);
    ASSERT_EQ(first.WriteReg(kRegHeartbeat, 500), kOk);
    ASSERT_EQ(first.WriteReg(kRegCcp, 2), kOk);
    const auto taken = Clock::now();
    // Heartbeats keep it alive past the time-out.
    uint32_t v;
    auto last_beat = taken;
    while (Clock::now() - taken < Ms(800)) {
        EXPECT_EQ(second.WriteReg(kRegCcp, 2), kAccessDenied);
        last_beat = Clock::now();
        ASSERT_EQ(first.ReadReg(kRegCcp, &v), kOk);
        std::this_thread::sleep_for(Ms(100));  // the heartbeat interval of the host
    }
    // Then silence: the second application gets control once the time-out ran out.
    bool got = false;
    while (!got && Clock::now() - last_beat < Ms(3000)) {
        got = second.WriteReg(kRegCcp, 2) == kOk;
        if (!got) std::this_thread::sleep_for(Ms(50));
    }
    ASSERT_TRUE(got);
    EXPECT_GE(Clock::now() - last_beat, Ms(450));
    EXPECT_EQ(cam_->Stats().heartbeat_expiries, 1u);
    EXPECT_EQ(first.ReadReg(kRegCcp, &v), kOk);
    EXPECT_EQ(WriteInt(first, "Width", 640), kAccessDenied);
}

// The timestamp counts at the announced tick frequency; latching copies it into
// the value registers, resetting starts it again from zero.
TEST_F(ControlChannel, TimestampLatchAndReset) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
    auto latch = [&] {
        EXPECT_EQ(c.WriteReg(0x0944, 2), kOk);
        auto a = c.Transact(0x0080, Addresses({0x0948, 0x094C}));
        EXPECT_TRUE(a && a->payload.size() == 8);
        return a ? Be64(a->payload.data()) : 0;
    };
    auto f = c.Transact(0x0080, Addresses({0x093C, 0x0940}));
    ASSERT_TRUE(f);
    const uint64_t hz = Be64(f->payload.data());
    ASSERT_GT(hz, 0u);
    const auto t0 = Clock::now();
    const uint64_t a = latch();
    std::this_thread::sleep_for(Ms(100));  // let the clock run
    const uint64_t b = latch();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GT(b, a);
    EXPECT_LE(double(b - a) / double(hz), elapsed + 0.01);
    EXPECT_GE(double(b - a) / double(hz), 0.09);
    ASSERT_EQ(c.WriteReg(0x0944, 1), kOk);  // reset
    EXPECT_LT(latch(), b);
}

// Capability registers hold the standard's masks (the standard numbers bits from
// the most significant one; these are the register values): SCSP presence lives in
// the GVSP capability, not in the stream channel capability, whose lowest bit is
// extended chunk data; the message channel announces its MCSP register.
TEST_F(ControlChannel, CapabilityRegistersHoldTheStandardMasks) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t value;
    };
    const Case cases[] = {
        {"GVSP capability: SCSP present, 16-bit block ids", 0x092C, 0xC0000000},
        {"message channel capability: MCSP present", 0x0930, 0x80000000},
        {"stream channel capability: extended chunk data only", 0x0D20, 0x00000001},
    };
    for (const auto& k : cases) {
        uint32_t v = 0;
        ASSERT_EQ(c.ReadReg(k.address, &v), kOk) << k.what;
        EXPECT_EQ(v, k.value) << k.what << ": 0x" << std::hex << v;
    }
    // The source port registers the capabilities announce are there.
    uint32_t port = 0;
    EXPECT_EQ(c.ReadReg(kRegScsp, &port), kOk);
    EXPECT_NE(port, 0u);
    EXPECT_EQ(c.ReadReg(0x0B1C, &port), kOk);
    EXPECT_NE(port, 0u);
}

// The GVCP configuration keeps the bits the camera implements, at the standard's
// masks (extended status codes 2.0 is 0x00040000), and drops every other bit.
TEST_F(ControlChannel, GvcpConfigurationKeepsTheStandardBits) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
    struct Case {
        const char* what;
        uint32_t written;
        uint32_t read;
    };
    const Case cases[] = {
        {"extended status codes 2.0", 0x00040000, 0x00040000},
        {"bit 0x10 is reserved", 0x00000010, 0},
        {"IEEE 1588 is not supported", 0x00080000, 0},
        {"heartbeat, PENDING_ACK, 1.1 codes, unconditional action", 0x0000000F, 0x0000000F},
        {"everything", 0xFFFFFFFF, 0x0004000F},
    };
    for (const auto& k : cases) {
        ASSERT_EQ(c.WriteReg(kRegGvcpConfig, k.written), kOk) << k.what;
        uint32_t v = 0;
        ASSERT_EQ(c.ReadReg(kRegGvcpConfig, &v), kOk) << k.what;
        EXPECT_EQ(v, k.read) << k.what << ": 0x" << std::hex << v;
    }
}

// Without a chosen address the camera serves on loopback only: it answers there
// and stays silent to unicast and broadcast discovery from the network.
TEST_F(ControlChannel, ServesOnLoopbackUnlessAnAddressIsChosen) {
    std::string why;
    pair_ = tavric::testing::NetnsPair::Create(&why);
    if (!pair_) GTEST_SKIP() << why;
    std::string error;
    cam_ = tavric::testing::StartCameraInNamespace(*pair_, EmulatorConfig{}, &error);  // on its loopback
    ASSERT_TRUE(cam_) << error;
    GvcpClient net(Ip(pair_->CameraAddress()));
    EXPECT_FALSE(net.Wait(net.Send(0x0002, {}, 0x01), Ms(300))) << "answered on the network address";
    EXPECT_FALSE(net.Wait(net.Send(0x0002, {}, 0x11, 0xFFFFFFFF), Ms(300))) << "answered a broadcast";
    std::optional<Ack> local;
    pair_->RunInCamera([&] {
        GvcpClient c(Ip("127.0.0.1"));
        local = c.Transact(0x0002, {});
    });
    ASSERT_TRUE(local) << "no answer on loopback";
    EXPECT_EQ(local->status, kOk);
    EXPECT_EQ(local->answer, 0x0003);
}

// The heartbeat time-out register does not go below 500 ms.
TEST_F(ControlChannel, HeartbeatTimeoutHasAFloor) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    ASSERT_EQ(c.WriteReg(kRegHeartbeat, 20), kOk);
    uint32_t v = 0;
    ASSERT_EQ(c.ReadReg(kRegHeartbeat, &v), kOk);
    EXPECT_EQ(v, 500u);
}

// FORCEIP with the camera's MAC moves it to the new address, which then answers;
// a FORCEIP for another MAC is ignored.
TEST_F(ControlChannel, ForceIpMovesTheCamera) {
    EmulatorConfig cfg;
    cfg.interface_name = "veth-cam";
    cfg.sensor_width = 320;  // small frames: quick under sanitizers too
    cfg.sensor_height = 240;
    START_CAMERA(cfg);
    GvcpClient c(camera_ip_);
    auto forceip = [&](uint32_t mac_low, uint32_t ip) {
        std::vector<uint8_t> p(56, 0);
        p[2] = cfg.mac[0];
        p[3] = cfg.mac[1];
        p[4] = uint8_t(mac_low >> 24);
        p[5] = uint8_t(mac_low >> 16);
        p[6] = uint8_t(mac_low >> 8);
        p[7] = uint8_t(mac_low);
        for (int i = 0; i < 4; ++i) {
            p[20 + i] = uint8_t(ip >> (24 - 8 * i));
            p[36 + i] = uint8_t(0xFFFF0000u >> (24 - 8 * i));
        }
        return c.Wait(c.Send(0x0004, p, 0x11, 0xFFFFFFFF), Ms(500));
    };
    const uint32_t mac_low = uint32_t(cfg.mac[2]) << 24 | cfg.mac[3] << 16 | cfg.mac[4] << 8 | cfg.mac[5];
    EXPECT_FALSE(forceip(mac_low ^ 1, Ip("169.254.20.9")));
    auto a = forceip(mac_low, Ip("169.254.20.5"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, kOk);
    EXPECT_EQ(a->answer, 0x0005);
    GvcpClient moved(Ip("169.254.20.5"));
    std::optional<Ack> d;
    for (int i = 0; i < 20 && !d; ++i) d = moved.Wait(moved.Send(0x0002, {}), Ms(100));
    ASSERT_TRUE(d);
    EXPECT_EQ(Be32(d->payload.data() + 36), Ip("169.254.20.5"));
    // The stream follows: packets now come from the new address.
    GvspReceiver r;
    ASSERT_EQ(moved.WriteReg(kRegCcp, 2), kOk);
    ASSERT_EQ(moved.WriteReg(kRegScda, host_ip_), kOk);
    ASSERT_EQ(moved.WriteReg(kRegScp, r.Port()), kOk);
    ASSERT_EQ(WriteInt(moved, "AcquisitionStart", 1), kOk);
    uint32_t from = 0;
    ASSERT_TRUE(r.RawPacket(Ms(3000), &from));
    EXPECT_EQ(from, Ip("169.254.20.5"));
}

// A camera given a new address by a broadcast FORCEIP answers from that address
// to the broadcast address, whether it serves on its own address or on any, and
// the interface keeps no other address to fall back on. Then it answers register
// reads at the new address.
class ForceIpServing : public CameraTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ForceIpServing, AcknowledgesFromTheNewAddressAndServesThere) {
    EmulatorConfig cfg;
    cfg.interface_name = "veth-cam";
    cfg.sensor_width = 64;
    cfg.sensor_height = 64;
    StartCamera(cfg, /*any_address=*/GetParam());
    if (IsSkipped() || HasFatalFailure()) return;
    GvcpClient c(camera_ip_);
    uint32_t before = 0;
    ASSERT_EQ(c.ReadReg(kRegCurrentIp, &before), kOk);  // serving on any: the camera learns its address
    const uint32_t moved_ip = Ip("169.254.10.3");
    std::vector<uint8_t> p(56, 0);
    for (int i = 0; i < 6; ++i) p[2 + i] = cfg.mac[i];
    for (int i = 0; i < 4; ++i) {
        p[20 + i] = uint8_t(moved_ip >> (24 - 8 * i));
        p[36 + i] = uint8_t(0xFFFF0000u >> (24 - 8 * i));
    }
    auto a = c.Wait(c.Send(0x0004, p, 0x11, 0xFFFFFFFF), Ms(1000));
    ASSERT_TRUE(a) << "no FORCEIP_ACK";
    EXPECT_EQ(a->status, kOk);
    EXPECT_EQ(a->answer, 0x0005);
    EXPECT_EQ(a->length, 0);
    EXPECT_EQ(a->from_ip, moved_ip);
    GvcpClient moved(moved_ip);
    uint32_t now = 0;
    ASSERT_EQ(moved.ReadReg(kRegCurrentIp, &now), kOk);
    EXPECT_EQ(now, moved_ip);
    // Discovery by broadcast is answered from the new address too.
    auto d = moved.Wait(moved.Send(0x0002, {}, 0x11, 0xFFFFFFFF), Ms(1000));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->from_ip, moved_ip);
}

INSTANTIATE_TEST_SUITE_P(BoundOrAny, ForceIpServing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnAnyAddress" : "OnItsAddress"; });

// ACTION_CMD with the device key, group key and a matching mask is executed and
// acknowledged; other keys get no answer; a scheduled time in the past is late.
TEST_F(ControlChannel, ActionCommandsMatchTheirKeys) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
    ASSERT_EQ(c.WriteReg(kRegActionDeviceKey, 0x11223344), kOk);
    ASSERT_EQ(WriteInt(c, "ActionGroupKey", 7), kOk);
    ASSERT_EQ(WriteInt(c, "ActionGroupMask", 0x0000000F), kOk);
    auto action = [&](uint32_t device_key, uint32_t group_key, uint32_t mask, int64_t time = -1) {
        std::vector<uint8_t> p;
        Append32(&p, device_key);
        Append32(&p, group_key);
        Append32(&p, mask);
        uint8_t flags = 0x01;
        if (time >= 0) {
            Append64(&p, uint64_t(time));
            flags |= 0x80;
        }
        return c.Wait(c.Send(0x0100, p, flags, 0xFFFFFFFF), Ms(300));
    };
    auto ok = action(0x11223344, 7, 0x2);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, kOk);
    EXPECT_EQ(ok->answer, 0x0101);
    EXPECT_EQ(ok->length, 0);
    EXPECT_FALSE(action(0x11223345, 7, 0x2));
    EXPECT_FALSE(action(0x11223344, 8, 0x2));
    EXPECT_FALSE(action(0x11223344, 7, 0x10));
    auto late = action(0x11223344, 7, 0x1, 1);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, kActionLate);
    EXPECT_EQ(cam_->Stats().actions_executed, 1u);
}

}  // namespace
}  // namespace tavric::testing

namespace tavric::testing {
namespace {

// The camera-specific payload-size register outside the description: read-only,
// following the image geometry.
TEST_F(ControlChannel, PayloadSizeRegisterFollowsTheGeometry) {
    START_CAMERA();
    GvcpClient c(camera_ip_);
    constexpr uint32_t kPayloadSizeRegister = 0x10200000;
    uint32_t v = 0;
    ASSERT_EQ(c.ReadReg(kPayloadSizeRegister, &v), kOk);
    EXPECT_EQ(v, 1280u * 1024u);  // Mono8 at the full sensor
    EXPECT_EQ(ReadInt(c, "PayloadSize"), v);
    ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
    ASSERT_EQ(WriteInt(c, "Width", 640), kOk);
    ASSERT_EQ(c.ReadReg(kPayloadSizeRegister, &v), kOk);
    EXPECT_EQ(v, 640u * 1024u);
    EXPECT_EQ(c.WriteReg(kPayloadSizeRegister, 1), kWriteProtect);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(c.ReadMem(kPayloadSizeRegister, 4, &bytes), kOk);
    EXPECT_EQ(Be32(bytes.data()), 640u * 1024u);
    EXPECT_EQ(cam_->Xml().find("10200000"), std::string::npos) << "not in the description";
}

}  // namespace
}  // namespace tavric::testing
