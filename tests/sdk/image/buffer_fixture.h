#pragma once
// Delivered buffers over the scripted producer: one data stream of no device, and
// buffers whose bytes and information the test sets, with the count of
// DSGetBufferInfo calls that the objects make.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/sdk/support/outcome.h"

namespace tavric::testing {

inline constexpr uint64_t kPayloadImage = 1;
inline constexpr uint64_t kPayloadChunkData = 4;
inline constexpr uint64_t kPayloadImageExtendedChunk = 0x4001;
inline constexpr uint64_t kPayloadCompressed = 1001;
inline constexpr uint64_t kPayloadCompressedExtendedChunk = 1002;
inline constexpr uint64_t kMono8 = 0x01080001;
inline constexpr uint64_t kQoiMono8 = 0x81080A00;

class DeliveredBuffers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(fake_.Api().GCInitLib(), 0);
        stream_ = std::make_unique<Pellix::TLDataStream>(fake_.OpenDataStream());
        fake_.ClearCalls();
    }
    void TearDown() override { fake_.Api().GCCloseLib(); }

    // The script of a filled buffer of these bytes: every information command the
    // producer answers for the payload type, each with a value of its own.
    static FakeProducer::BufferScript Script(std::vector<uint8_t>& bytes, uint64_t payloadType, uint64_t width = 8,
                                             uint64_t height = 4, uint64_t pixelFormat = kMono8) {
        using namespace GenTL;
        FakeProducer::BufferScript script;
        auto& info = script.info;
        info[BUFFER_INFO_BASE] = reinterpret_cast<uintptr_t>(bytes.data());
        info[BUFFER_INFO_SIZE] = bytes.size();
        info[BUFFER_INFO_SIZE_FILLED] = bytes.size();
        info[BUFFER_INFO_DATA_SIZE] = bytes.size();
        info[BUFFER_INFO_PAYLOADTYPE] = payloadType;
        info[BUFFER_INFO_FRAMEID] = 4711;
        info[BUFFER_INFO_IS_INCOMPLETE] = 0;
        info[BUFFER_INFO_IMAGEPRESENT] = 1;
        info[BUFFER_INFO_DATA_LARGER_THAN_BUFFER] = 0;
        info[BUFFER_INFO_CONTAINS_CHUNKDATA] =
            payloadType == kPayloadImage || payloadType == kPayloadCompressed ? 0 : 1;
        info[BUFFER_INFO_TIMESTAMP] = 111;  // never asked: images read the nanosecond stamp
        info[BUFFER_INFO_TIMESTAMP_NS] = 123456789;
        info[BUFFER_INFO_HOST_RECEIVE_TIME] = 133000000000000000ull;
        if (payloadType != kPayloadChunkData) {
            info[BUFFER_INFO_WIDTH] = width;
            info[BUFFER_INFO_HEIGHT] = height;
            info[BUFFER_INFO_XOFFSET] = 16;
            info[BUFFER_INFO_YOFFSET] = 32;
            info[BUFFER_INFO_XPADDING] = 2;
            info[BUFFER_INFO_YPADDING] = 3;
            info[BUFFER_INFO_PIXELFORMAT] = pixelFormat;
            info[BUFFER_INFO_PIXEL_ENDIANNESS] = static_cast<uint32_t>(-1);
        }
        return script;
    }
    GenTL::BUFFER_HANDLE AddBuffer(std::vector<uint8_t>& bytes, uint64_t payloadType, uint64_t width = 8,
                                   uint64_t height = 4, uint64_t pixelFormat = kMono8) {
        return fake_.AddBuffer(Script(bytes, payloadType, width, height, pixelFormat));
    }

    size_t InfoCalls() const {
        const auto calls = fake_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), "DSGetBufferInfo"));
    }
    size_t ProducerCalls() const { return fake_.Calls().size(); }

    FakeProducer fake_;
    std::unique_ptr<Pellix::TLDataStream> stream_;
};

// The same with the SDK open for the image factory (no system object needed).
class FactoryImages : public DeliveredBuffers {
protected:
    void SetUp() override {
        DeliveredBuffers::SetUp();
        Pellix::SetSdkInitialized();
    }
    void TearDown() override {
        Pellix::ClearSdkInitialized();
        DeliveredBuffers::TearDown();
    }
};

// The message of the GenICam exception body raises, or "" when it raises none.
inline std::string MessageOf(const std::function<void()>& body) {
    const std::string outcome = Outcome(body);
    return outcome == "ok" ? "" : outcome.substr(outcome.find('|') + 1);
}

}  // namespace tavric::testing
