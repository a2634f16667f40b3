/*
 * Drives the driver's stream path from both ends inside one test process. The fixture loads the
 * driver, attaches a module to the loop wire and gives the caller's handle a shared memory region;
 * a test then enables the stream, starts assembly and queues images by their addresses in that
 * region. The frame builders play the camera: leader, payload packets and trailer under one block
 * number. The constants tie the two sides together, since the enable record and the frames name
 * the same addresses and ports.
 */
#pragma once
// A stream on a loop wire's adapter: the enable record with every setting, image
// requests over a region the handle shared, whose completions land in a result,
// and GVSP frames from the camera in either header form, built from the protocol's
// layout on their own (never from the driver's readers).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/filter/control_codes.h"
#include "driver/filter/dispatch.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/stream_assembly.h"
#include "driver/runtime/caller_memory.h"
#include "driver/wire/loop_wire.h"
#include "driver_harness.h"
#include "tests/support/sealed_memory_file.h"

namespace lwf::testing {

using wire::Frame;

inline constexpr std::array<uint8_t, 6> kHostMac{0x02, 0x54, 0x41, 0x56, 0x00, 0x01};
// The same MAC as a number, first byte in bits 40 to 47; the array and the key must change
// together.
inline constexpr uint64_t kHostKey = 0x025441560001;
inline constexpr std::array<uint8_t, 6> kCameraMac{0x02, 0x54, 0x41, 0x56, 0x00, 0x0A};
inline constexpr uint64_t kCameraKey = 0x02544156000A;
inline constexpr uint32_t kHostIp = 0xC0A80101;
inline constexpr uint32_t kCameraIp = 0xC0A8010A;
inline constexpr uint16_t kStreamPort = 50010;
inline constexpr uint16_t kCameraStreamPort = 20202;
inline constexpr uint16_t kResendSourcePort = 50011;
inline constexpr uint16_t kGvcpPort = 3956;
// Caller address the region is attached under, not a pointer this process may follow; View turns
// it into one.
inline constexpr uint64_t kRegionBase = 0x7f0000000000;
inline constexpr size_t kRegionBytes = 64 * 1024;
inline constexpr uint32_t kImageBytes = 4096;

struct Enable {
    uint64_t adapterKey = kHostKey;
    uint32_t packetSize = 1500;
    uint32_t numPackets = 8;
    std::string serial = "SN-1";
    size_t length = 392;
    uint8_t resend = 0;
    uint32_t maxResendRequests = 0;
    uint32_t interPacketMs = 0;
    uint32_t bufferExpiryMs = 0;
    uint32_t resendAttempts = 0;
    uint32_t resendExpiryMs = 0;
    uint16_t deviceStreamPort = kCameraStreamPort;  // 0: any port of the camera's address
};

inline std::vector<uint8_t> EnableParams(const Enable& e) {
    std::vector<uint8_t> p(e.length, 0);
    // A record too short for the layout goes out as zeros of the asked length, so no write below
    // runs past its end.
    if (p.size() < 392) return p;
    // The argument's type sets the width written, in the machine's own byte order: resend fills
    // byte 40 only, and 41 to 43 stay zero.
    auto put = [&p](size_t at, auto v) { std::memcpy(p.data() + at, &v, sizeof v); };
    put(0, kStreamPort);
    put(2, e.deviceStreamPort);
    put(4, kCameraIp);
    put(8, e.adapterKey);
    put(16, e.packetSize);
    put(20, e.numPackets);
    put(24, kCameraKey);
    put(32, kHostIp);
    put(36, kResendSourcePort);
    put(38, kGvcpPort);
    put(40, e.resend);
    put(44, e.maxResendRequests);
    put(48, e.interPacketMs);
    put(52, e.bufferExpiryMs);
    put(56, e.resendAttempts);
    put(60, e.resendExpiryMs);
    // At most 32 bytes, ending where the next string starts (68 + 32 = 100); a serial that long
    // has no terminating zero.
    std::memcpy(p.data() + 68, e.serial.data(), std::min<size_t>(e.serial.size(), 32));
    std::memcpy(p.data() + 100, "1.2.3", 5);
    return p;
}

// A pending-capable request: its completion lands in result.
struct Pending {
    std::unique_ptr<rt::Request> request;
    std::shared_ptr<IoResult> result = std::make_shared<IoResult>();
};

// GVSP from the camera: big-endian fields at the protocol's offsets.
namespace gvsp {

inline void Put(std::vector<uint8_t>& f, size_t at, uint64_t v, int bytes) {
    // Highest byte first: 0x0800 in 2 bytes gives 08, 00. Bits above the width are dropped, and
    // the caller must have sized the frame.
    for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The whole frame of one GVSP packet with payload after its header.
inline Frame Packet(uint64_t block, uint32_t packetId, uint8_t format, const std::vector<uint8_t>& payload,
                    bool extended = false) {
    const size_t header = extended ? 20 : 8;
    // 42 is Ethernet 14, IPv4 20 and UDP 8. A 36-byte leader with the short header makes a frame
    // of 86, an IP length of 72 and a UDP length of 44. Both checksums stay zero.
    Frame f(42 + header + payload.size(), 0);
    std::copy(kHostMac.begin(), kHostMac.end(), f.begin());
    std::copy(kCameraMac.begin(), kCameraMac.end(), f.begin() + 6);
    Put(f, 12, 0x0800, 2);
    f[14] = 0x45;
    Put(f, 16, 28 + header + payload.size(), 2);
    f[22] = 64;
    f[23] = 17;
    Put(f, 26, kCameraIp, 4);
    Put(f, 30, kHostIp, 4);
    Put(f, 34, kCameraStreamPort, 2);
    Put(f, 36, kStreamPort, 2);
    Put(f, 38, 8 + header + payload.size(), 2);
    if (extended) {
        // The top bit marks the extended header, whose block and packet numbers move to wider
        // fields further on.
        f[46] = static_cast<uint8_t>(0x80 | format);
        Put(f, 50, block, 8);
        Put(f, 58, packetId, 4);
    } else {
        // Only the low 16 bits of the block fit here, so block 0x10001 goes out as 1; the packet
        // number keeps 24 bits.
        Put(f, 44, block, 2);
        f[46] = format;
        Put(f, 47, packetId, 3);
    }
    std::copy(payload.begin(), payload.end(), f.begin() + 42 + header);
    return f;
}

struct Leader {
    uint16_t payloadType = 1;
    // Each byte differs, so a wrong byte order or offset shows in the value read back.
    uint64_t timestamp = 0x0102030405060708;
    uint32_t pixelFormat = 0x01080001;  // Mono8
    uint32_t sizeX = 64, sizeY = 32, offsetX = 2, offsetY = 4;
    uint16_t paddingX = 1, paddingY = 3;
};

inline Frame LeaderPacket(uint64_t block, const Leader& l = {}, bool extended = false) {
    // Payload type 4 carries no image geometry, so its leader ends after the timestamp.
    std::vector<uint8_t> p(l.payloadType == 4 ? 12 : 36, 0);
    Put(p, 2, l.payloadType, 2);
    Put(p, 4, l.timestamp, 8);
    if (l.payloadType != 4) {
        Put(p, 12, l.pixelFormat, 4);
        Put(p, 16, l.sizeX, 4);
        Put(p, 20, l.sizeY, 4);
        Put(p, 24, l.offsetX, 4);
        Put(p, 28, l.offsetY, 4);
        Put(p, 32, l.paddingX, 2);
        Put(p, 34, l.paddingY, 2);
    }
    return Packet(block, 0, 1, p, extended);
}

inline Frame TrailerPacket(uint64_t block, uint32_t packetId, uint16_t payloadType = 1, uint32_t chunkLength = 0,
                           uint32_t layoutId = 0, bool extended = false) {
    std::vector<uint8_t> p(payloadType == 0x4001 ? 16 : 8, 0);
    Put(p, 2, payloadType, 2);
    // The height is fixed at 32, the default sizeY of Leader, and does not follow a leader built
    // with another one.
    if (payloadType == 1) Put(p, 4, 32, 4);
    if (payloadType == 4) Put(p, 4, chunkLength, 4);
    if (payloadType == 0x4001) {
        Put(p, 4, 32, 4);
        Put(p, 8, chunkLength, 4);
        Put(p, 12, layoutId, 4);
    }
    return Packet(block, packetId, 2, p, extended);
}

inline Frame PayloadPacket(uint64_t block, uint32_t packetId, const std::vector<uint8_t>& bytes,
                           bool extended = false) {
    return Packet(block, packetId, 3, bytes, extended);
}

}  // namespace gvsp

class StreamHarness : public DriverHarness {
protected:
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        ASSERT_EQ(wire_.Attach("va", kHostMac, rt::NdisMedium802_3, &module_), STATUS_SUCCESS);
        ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
        fd_ = tavric::testing::SealedMemoryFile("images", kRegionBytes);
        ASSERT_GE(fd_, 0);
        // The handle and the mapping below share one file, so bytes written through either are
        // seen by both.
        ASSERT_EQ(file_.AttachRegion(fd_, kRegionBase, kRegionBytes), STATUS_SUCCESS);
        view_ = static_cast<uint8_t*>(mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
        ASSERT_NE(view_, MAP_FAILED);
    }
    void TearDown() override {
        rt::FailMapping(0);
        EXPECT_EQ(rt::LockedCallerRanges(), 0u) << "caller memory left locked";
        // A failed assertion in SetUp returns early and TearDown still runs, so view_ may be null
        // or MAP_FAILED here.
        if (view_ && view_ != MAP_FAILED) munmap(view_, kRegionBytes);
        close(fd_);
        DriverHarness::TearDown();
    }
    NTSTATUS EnableStream(const Enable& e = {}, rt::FileObject* file = nullptr) {
        return Ioctl(IOCTL_STREAM_ENABLE_ASSEMBLY_V2, EnableParams(e), 0, file ? file : &file_).status;
    }
    // From now on the stream assembles.
    void StartAssembly(rt::FileObject* file = nullptr) {
        // A failed assertion leaves only this helper; the calling test goes on unless it checks
        // for fatal failures.
        ASSERT_EQ(IoctlNamingEvent(IOCTL_SET_STREAM_LEADER_EVENT, 0x44, leaderEvent_, file ? file : &file_).status,
                  STATUS_SUCCESS);
    }
    static std::vector<uint8_t> Descriptor(uint64_t address, uint32_t size = kImageBytes) {
        std::vector<uint8_t> d(368, 0);
        std::memcpy(d.data() + 64, &address, 8);
        std::memcpy(d.data() + 80, &size, 4);
        return d;
    }
    // A queue request whose output holds the descriptor for the image at address.
    Pending Queue(uint64_t address, rt::FileObject* file = nullptr, size_t outLength = 368,
                  uint32_t size = kImageBytes) {
        Pending p;
        // The callback holds its own reference to the result, because p is handed to the caller
        // before a pending request completes.
        auto result = p.result;
        p.request = rt::Request::DeviceControl(file ? file : &file_, IOCTL_QUEUE_IMAGE_BUFFER, {}, outLength,
                                               [result](rt::Request& r) {
                                                   result->status = r.IoStatus.status;
                                                   result->information = r.IoStatus.information;
                                                   result->output = r.Output();
                                                   ++result->completions;
                                               });
        if (outLength) {
            const std::vector<uint8_t> d = Descriptor(address, size);
            // A shorter output gets only the descriptor's first bytes; one of 72 would hold the
            // address but not the size at 80.
            std::memcpy(p.request->OutputBuffer(), d.data(), std::min(outLength, d.size()));
        }
        // returned is what dispatch gave back, while status comes from the completion. Dispatch
        // gets a bare pointer, so the caller keeps Pending until the request completes.
        p.result->returned = rt::DispatchRequest(Device(), p.request.get());
        return p;
    }
    AssemblyStream* StreamOf(rt::FileObject* file) {
        // The probe is never dispatched; it only carries the file to the lookup.
        rt::Request probe(file, rt::IRP_MJ_CREATE, nullptr);
        return FindStreamByFile(&probe);
    }
    // The caller's bytes at address of the region.
    uint8_t* View(uint64_t address) { return view_ + (address - kRegionBase); }

    wire::LoopWire wire_;
    rt::NdisFilterHandle module_ = nullptr;
    int fd_ = -1;
    uint8_t* view_ = nullptr;
    std::shared_ptr<CountingEvent> leaderEvent_ = std::make_shared<CountingEvent>();
};

}  // namespace lwf::testing
