#pragma once
// A device over the scripted producer ready to stream: the camera has what a start
// and a stop use ("AcquisitionStop" at 0x11C besides stream_fixture.h's registers)
// and a chunk subtree with "ChunkCRC" (the camera emulator's CRC chunk); the test
// delivers buffers of any payload type into stream 0 and reads the calls back.

#include <Pellix/IImage.h>
#include <Pellix/IImageCallback.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sdk/device/stream_fixture.h"
#include "tests/sdk/image/chunk_layout.h"

namespace tavric::testing {

inline std::string AcquisitionStop() {
    return "  <Command Name=\"AcquisitionStop\"><pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue>"
           "</Command>\n" +
           Reg("AcquisitionStopReg", 0x11C, 4, "RW");
}

inline std::string ChunkNodes() {
    return "  <Category Name=\"ChunkDataControl\"><pFeature>ChunkCRC</pFeature></Category>\n"
           "  <Integer Name=\"ChunkCRC\"><pValue>ChunkCRCReg</pValue><Min>0</Min><Max>4294967295</Max></Integer>\n"
           "  <IntReg Name=\"ChunkCRCReg\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
           "<pPort>ChunkCRCPort</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
           "  <Port Name=\"ChunkCRCPort\"><ChunkID>A001</ChunkID></Port>\n";
}

inline constexpr size_t kStreamPayload = 64;

class Streaming : public StreamDevice {
protected:
    void SetUp() override {
        StreamDevice::SetUp();
        Camera(0x100, kStreamPayload, 8);
        Camera(0x108, 4);  // height
        Camera(0x120, 1000000000, 8);
        Module(0x2104, 1);  // ReadWrite
    }
    // The device, its camera with these nodes beside the start's own.
    void Build(const std::string& camera = AcquisitionStop() + ChunkNodes(), const std::string& module = "") {
        Describe(StartNodes() + camera, Enum("DeviceAccessStatus", 0x2104, kAccess) + module);
        Create();
    }
    // Started with n buffers; the call log begins after the start.
    void Start(size_t buffers = 3) {
        idevice_->StartStream(buffers);
        fake_.ClearCalls();
    }
    static std::vector<uint8_t> Pixels() {
        std::vector<uint8_t> p(16);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
        return p;
    }
    // Pixels with the image and CRC chunks behind them, the CRC as given.
    static std::vector<uint8_t> ChunkBytes(uint32_t crc = 0x12345678) { return ChunkBuffer(Pixels(), true, crc); }
    // A trailer the chunk parser rejects: a chunk longer than the buffer.
    static std::vector<uint8_t> BadChunkBytes() {
        std::vector<uint8_t> b = Pixels();
        PutBigEndian32(b, kChunkIdImage);
        PutBigEndian32(b, 0xFFFF);
        return b;
    }
    bool Deliver(uint64_t payloadType, const std::vector<uint8_t>& bytes, const std::string& stream = "0") {
        return fake_.DeliverBuffer(stream, bytes, {{GenTL::BUFFER_INFO_PAYLOADTYPE, payloadType}});
    }
    bool Deliver(uint64_t payloadType = GenTL::PAYLOAD_TYPE_IMAGE) {
        const bool chunks = payloadType == 0x4001 || payloadType == 4 || payloadType == 1002;
        return Deliver(payloadType, chunks ? ChunkBytes() : Pixels());
    }
    size_t Queued(const std::string& stream = "0") {
        const auto s = fake_.Stream(stream);
        return static_cast<size_t>(std::count(s.states.begin(), s.states.end(), FakeStreamEngine::BufferState::Queued));
    }
};

}  // namespace tavric::testing
