// Delivered buffers as buffer objects over the scripted producer: the class of
// each payload type, the chunk adapter on chunk buffers, every refusal with its
// message, and what becomes of a buffer that reaches no caller.
#include <gtest/gtest.h>

#include <GenApi/Pointer.h>
#include <Pellix/IImageCallback.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/device/streaming_fixture.h"

namespace {

using namespace tavric::testing;

constexpr const char* kGet = " (Device, Pellix::Device::GetBuffer";

class StreamBuffers : public Streaming {
protected:
    void SetUp() override {
        Streaming::SetUp();
        Build();
        Start(3);
    }
    int64_t DeviceCrc() { return Pellix::GetNodeValue<int64_t>(device_->GetNodeMap(), "ChunkCRC"); }
};

// Each payload type gets its class; the buffer's bytes are the producer's own.
TEST_F(StreamBuffers, EachPayloadTypeGivesItsClass) {
    struct Row {
        uint64_t type;
        bool (*is)(Pellix::IBuffer*);
    };
    const Row rows[] = {
        {1, [](Pellix::IBuffer* b) { return typeid(*dynamic_cast<Pellix::Buffer*>(b)) == typeid(Pellix::Image); }},
        {1001,
         [](Pellix::IBuffer* b) {
             return typeid(*dynamic_cast<Pellix::Buffer*>(b)) == typeid(Pellix::CompressedImage);
         }},
        {0x4001,
         [](Pellix::IBuffer* b) {
             return typeid(*dynamic_cast<Pellix::Buffer*>(b)) == typeid(Pellix::ImageExtendedChunk);
         }},
        {4, [](Pellix::IBuffer* b) { return typeid(*dynamic_cast<Pellix::Buffer*>(b)) == typeid(Pellix::ChunkData); }},
        {1002,
         [](Pellix::IBuffer* b) {
             return typeid(*dynamic_cast<Pellix::Buffer*>(b)) == typeid(Pellix::CompressedImageExtendedChunk);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        ASSERT_TRUE(Deliver(r.type));
        Pellix::IBuffer* buffer = idevice_->GetBuffer(100);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(r.is(buffer));
        EXPECT_EQ(static_cast<Pellix::IBuffer*>(dynamic_cast<Pellix::Buffer*>(buffer)), buffer)
            << "the Buffer part's IBuffer is handed out";
        const auto bytes = fake_.BufferBytes("0", dynamic_cast<Pellix::Buffer*>(buffer)->GetBufferHandle());
        ASSERT_EQ(buffer->GetSizeFilled(), r.type == 1 || r.type == 1001 ? Pixels().size() : ChunkBytes().size());
        EXPECT_TRUE(std::equal(buffer->GetData(), buffer->GetData() + buffer->GetSizeFilled(), bytes.begin()));
        if (r.type != 1 && r.type != 1001) {
            EXPECT_EQ(DeviceCrc(), 0x12345678) << "the device's chunk adapter";
        }
        idevice_->RequeueBuffer(buffer);
        EXPECT_EQ(Queued(), 3u);
    }
}

// The device's chunk features read the buffer only while the caller holds it:
// its requeue and the stop take the adapter off.
TEST_F(StreamBuffers, TheChunkAdapterLeavesABufferThatGoesBack) {
    ASSERT_TRUE(Deliver(0x4001));
    Pellix::IBuffer* buffer = idevice_->GetBuffer(100);
    EXPECT_EQ(DeviceCrc(), 0x12345678);
    idevice_->RequeueBuffer(buffer);
    EXPECT_FALSE(StartsWith(Outcome([&] { DeviceCrc(); }), "ok"));
    ASSERT_TRUE(Deliver(4));
    buffer = idevice_->GetBuffer(100);
    EXPECT_EQ(DeviceCrc(), 0x12345678);
    ASSERT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
    EXPECT_NE(Outcome([&] { DeviceCrc(); }), "ok") << "no chunk reads freed memory";
    delete buffer;
}

// A rejected chunk layout is dropped for an image with chunks and thrown for chunk
// data alone, whose buffer goes back.
TEST_F(StreamBuffers, ARejectedLayout) {
    ASSERT_TRUE(Deliver(0x4001, BadChunkBytes()));
    Pellix::IImage* image = idevice_->GetImage(100);
    EXPECT_EQ(image->GetSizeFilled(), BadChunkBytes().size());
    idevice_->RequeueBuffer(image);
    ASSERT_TRUE(Deliver(4, BadChunkBytes()));
    const std::string outcome = Outcome([&] { idevice_->GetBuffer(100); });
    EXPECT_EQ(outcome, "RuntimeException|Invalid layout of buffer attached to chunk parser!") << outcome;
    EXPECT_EQ(Queued(), 3u) << "given back";
}

TEST_F(StreamBuffers, RefusalsAndWhatTheyLeave) {
    // Unknown payload type: refused, the buffer queued again.
    ASSERT_TRUE(Deliver(2));
    EXPECT_EQ(Outcome([&] { idevice_->GetBuffer(100); }),
              std::string("LogicalErrorException|LogicalErrorException: Unknown payload type") + kGet + ")");
    EXPECT_EQ(Queued(), 3u);
    // The narrowing forms refuse the other kinds and give the buffer back.
    const std::string image =
        "LogicalErrorException|LogicalErrorException: Failed to cast Pellix::IBuffer* to "
        "Pellix::IImage*  (Device, Pellix::Device::GetImage)";
    for (uint64_t type : {4, 1001, 1002}) {
        ASSERT_TRUE(Deliver(type));
        EXPECT_EQ(Outcome([&] { idevice_->GetImage(100); }), image) << type;
        EXPECT_EQ(Queued(), 3u);
    }
    ASSERT_TRUE(Deliver(1));
    EXPECT_EQ(Outcome([&] { idevice_->GetCompressedImage(100); }),
              "LogicalErrorException|LogicalErrorException: Failed to cast Pellix::IBuffer* to "
              "Pellix::ICompressedImage* (perhaps an unsupported compressed pixel format) (Device, "
              "Pellix::Device::GetCompressedImage)");
    EXPECT_EQ(Queued(), 3u);
    for (uint64_t type : {1001, 1002}) {
        ASSERT_TRUE(Deliver(type));
        Pellix::ICompressedImage* compressed = idevice_->GetCompressedImage(100);
        idevice_->RequeueBuffer(compressed);
    }
    // A failed payload query: translated, the buffer queued again.
    ASSERT_TRUE(Deliver(1));
    fake_.Fail("DSGetBufferInfo", GenTL::GC_ERR_IO, "no info");
    std::string outcome = Outcome([&] { idevice_->GetBuffer(100); });
    EXPECT_TRUE(StartsWith(outcome, std::string("RuntimeException|RuntimeException (GC_ERR_IO): Unable to get buffer "
                                                "payload type") +
                                        kGet + "; GenTL::DSGetBufferInfo, BUFFER_INFO_PAYLOADTYPE); "))
        << outcome;
    EXPECT_EQ(Queued(), 3u);
    // Nothing within the time-out.
    outcome = Outcome([&] { idevice_->GetBuffer(10); });
    EXPECT_TRUE(StartsWith(outcome, std::string("TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to get "
                                                "buffer data") +
                                        kGet + "; GenTL::EventGetData); "))
        << outcome;
    // Stream numbers outside the list, before any call.
    fake_.ClearCalls();
    for (int stream : {4, -1})
        EXPECT_EQ(Outcome([&] { device_->GetBuffer(stream, 10); }),
                  std::string("RuntimeException|RuntimeException: error indexing a stream!") + kGet + ")");
    EXPECT_TRUE(fake_.Calls().empty());
}

// A stream that is not started: refused at once, without a wait.
TEST_F(StreamBuffers, NotStartedIsRefusedWithoutAWait) {
    ASSERT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
    const auto before = std::chrono::steady_clock::now();
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { idevice_->GetBuffer(5000); }, [&] { idevice_->GetImage(5000); },
                                            [&] { device_->GetBuffer(2, 5000); }}) {
        const std::string outcome = Outcome(call);
        EXPECT_TRUE(StartsWith(outcome, std::string("InvalidArgumentException|InvalidArgumentException "
                                                    "(GC_ERR_INVALID_HANDLE): Unable to get buffer data, event handle "
                                                    "is NULL") +
                                            kGet + "; GenTL::EventGetData); "))
            << outcome;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// A stop while a GetBuffer waits: the caller gets an exception (the producer's
// abort, or the gone handle when the stop came first), never a freed wrapper.
TEST_F(StreamBuffers, AStopDuringAWaitEndsIt) {
    std::promise<void> waiting;
    fake_.SetHook("EventGetData", [&waiting, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { waiting.set_value(); });
    });
    std::string outcome;
    std::thread waiter([&] { outcome = Outcome([&] { idevice_->GetBuffer(10000); }); });
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(Outcome([&] { idevice_->StopStream(); }), "ok");
    waiter.join();
    fake_.SetHook("EventGetData", {});
    EXPECT_TRUE(StartsWith(outcome, "RuntimeException|RuntimeException (GC_ERR_ABORT): Unable to get buffer data") ||
                StartsWith(outcome,
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): "
                           "Unable to get buffer data"))
        << outcome;
}

// With a callback registered GetImage and GetCompressedImage take nothing;
// GetBuffer still does (stream 1 here: the callback thread serves stream 0).
TEST_F(StreamBuffers, CallbacksLeaveGetBufferAlone) {
    struct Quiet : IImageCallback {
        void OnImage(Pellix::IImage*) override {}
    } quiet;
    idevice_->RegisterImageCallback(&quiet);
    EXPECT_TRUE(device_->HasCallbackThread()) << "registered while grabbing";
    device_->StartStream(1, size_t{2});
    ASSERT_TRUE(Deliver(1, Pixels(), "1"));
    EXPECT_EQ(Outcome([&] { device_->GetImage(1, 10); }),
              "RuntimeException|RuntimeException: GetImage should not be called while there are registered image "
              "callbacks (Device, Pellix::Device::GetImage)");
    EXPECT_EQ(Outcome([&] { device_->GetCompressedImage(1, 10); }),
              "RuntimeException|RuntimeException: GetCompressedImage should not be called while there are registered "
              "image callbacks (Device, Pellix::Device::GetCompressedImage)");
    Pellix::IBuffer* buffer = device_->GetBuffer(1, 1000);
    EXPECT_EQ(buffer->GetSizeFilled(), Pixels().size());
    device_->RequeueBuffer(1, buffer);
    device_->StopStream(1);
    EXPECT_TRUE(idevice_->DeregisterAllImageCallbacks());
    EXPECT_FALSE(device_->HasCallbackThread());
}

}  // namespace
