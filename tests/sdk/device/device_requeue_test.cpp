// Delivered buffers going back to their stream, and the leader waits, on a device
// over the scripted producer (four streams): which stream each form reaches, what
// is deleted, and every refusal with its whole message.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/device/Device.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/sdk/support/outcome.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeProducer;
using tavric::testing::Outcome;
using tavric::testing::StartsWith;
using StreamCalls = std::vector<std::pair<std::string, std::string>>;

// Raised by the CountedImage destructor alone, so plain Image, ImageExtendedChunk and ChunkData
// objects leave it as it is. It sits outside the objects because it has to be read after they are
// gone, and SetUp zeroes it for each test.
int g_imagesDestroyed = 0;

// Stands in for a delivered image so that a deletion made inside RequeueBuffer can be seen from
// the test.
class CountedImage : public Pellix::Image {
public:
    // The most derived class builds the virtual Buffer part.
    CountedImage(Pellix::TLDataStream* stream, BUFFER_HANDLE h) : Pellix::Buffer(stream, h), Pellix::Image(stream, h) {}
    // Built without a stream or a handle; requeueing such an object is expected to end in
    // GC_ERR_INVALID_HANDLE.
    CountedImage() = default;
    ~CountedImage() override { ++g_imagesDestroyed; }
};

// A buffer object of some other making than the SDK's.
class ForeignBuffer : public Pellix::IBuffer {
public:
    // The answers are fixed fillers. What counts is that the class derives straight from IBuffer,
    // so there is no Pellix::Buffer part to take a handle from.
    const uint8_t* GetData() override { return nullptr; }
    uint64_t GetSizeFilled() override { return 0; }
    uint64_t GetDataSize() override { return 0; }
    uint64_t GetBufferSize() override { return 0; }
    uint64_t GetFrameId() override { return 0; }
    uint64_t GetPayloadType() override { return 1; }
    bool IsImagePresent() override { return true; }
    bool ContainsChunkData() override { return false; }
    bool IsCompressed() override { return false; }
    Pellix::IImage* ToImage() override { return nullptr; }
    Pellix::IChunkData* ToChunkData() override { return nullptr; }
    Pellix::ICompressedImage* ToCompressedImage() override { return nullptr; }
    bool IsIncomplete() override { return false; }
    bool IsDataLargerThanBuffer() override { return false; }
    bool VerifyCRC() override { return false; }
};

// Members are destroyed in reverse order after TearDown, so delivering_ goes before the producer
// it was opened on.
class Requeue : public ::testing::Test {
protected:
    void SetUp() override {
        g_imagesDestroyed = 0;
        // The interface and camera are scripted before the update, so that the device list has an
        // entry for at(0).
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        fake_.AddDevice("eth0", "cam1");
        system_ = Pellix::OpenSystem();
        system_->UpdateDevices(100);
        device_ = dynamic_cast<Pellix::Device*>(system_->CreateDevice(system_->GetDevices().at(0)));
        // A fatal failure here skips the test body but not TearDown, which is why device_ is
        // checked for null there.
        ASSERT_NE(device_, nullptr);
        // Images are built on this separately opened stream, while the tests expect the requeue on
        // stream 0 or 2: the device's choice decides the destination, not the stream inside the
        // image.
        delivering_ = std::make_unique<Pellix::TLDataStream>(fake_.OpenDataStream());
        // Drops the calls made while opening, since the tests compare the recorded calls as exact
        // lists.
        fake_.ClearCalls();
    }
    void TearDown() override {
        // The device belongs to the system, so it is destroyed before the system is closed.
        if (device_) system_->DestroyDevice(device_);
        Pellix::CloseSystem(system_);
    }
    // A delivered buffer, in the consumer's hands.
    BUFFER_HANDLE Delivered() {
        FakeProducer::BufferScript script;
        // Read back through GetWidth after a refused requeue to show that the image still works.
        script.info[BUFFER_INFO_WIDTH] = 640;
        return fake_.AddBuffer(script);
    }
    // As the device hands it out.
    Pellix::IImage* DeliveredImage(BUFFER_HANDLE h) { return new CountedImage(delivering_.get(), h); }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::Device* device_ = nullptr;
    std::unique_ptr<Pellix::TLDataStream> delivering_;
};

TEST_F(Requeue, TheBufferGoesBackToTheCurrentStreamAndTheObjectIsDeletedOnce) {
    const BUFFER_HANDLE h = Delivered();
    // A successful requeue takes over the object, so the test keeps no pointer and deletes
    // nothing.
    device_->RequeueBuffer(DeliveredImage(h));
    EXPECT_TRUE(fake_.IsQueued(h));
    EXPECT_EQ(g_imagesDestroyed, 1);
    EXPECT_EQ(fake_.StreamCalls(), (StreamCalls{{"DSQueueBuffer", "0"}}));
    EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"DSQueueBuffer"}) << "one producer call, nothing else";
}

// Whichever IBuffer part the caller holds, the buffer part is found.
TEST_F(Requeue, EveryPartOfAnObjectFindsItsHandle) {
    const BUFFER_HANDLE a = Delivered(), b = Delivered(), c = Delivered();
    auto* image = new Pellix::Image(delivering_.get(), a);
    // The cast through Buffer picks one of the routes to IBuffer; the pointer may differ in
    // address from the one reached through IChunkData below.
    device_->RequeueBuffer(static_cast<Pellix::IBuffer*>(static_cast<Pellix::Buffer*>(image)));
    auto* both = new Pellix::ImageExtendedChunk(delivering_.get(), b, nullptr);
    device_->RequeueBuffer(static_cast<Pellix::IChunkData*>(both));
    auto* chunks = new Pellix::ChunkData(delivering_.get(), c, nullptr);
    device_->RequeueBuffer(static_cast<Pellix::IChunkData*>(chunks));
    EXPECT_TRUE(fake_.IsQueued(a));
    EXPECT_TRUE(fake_.IsQueued(b));
    EXPECT_TRUE(fake_.IsQueued(c));
}

TEST_F(Requeue, TheStreamNumberFormsReachTheirStream) {
    device_->RequeueBuffer(2, DeliveredImage(Delivered()));
    // With a timeout of 0 the wait succeeds only if a leader is already pending.
    fake_.SignalLeader();
    device_->WaitForNextLeader(3, 0);
    device_->ResetWaitForNextLeader(1);
    EXPECT_EQ(fake_.StreamCalls(),
              (StreamCalls{{"DSQueueBuffer", "2"}, {"DSWaitForNextLeader", "3"}, {"DSResetWaitForNextLeader", "1"}}));
    // The first signal was used up by the wait on stream 3, so this one needs its own.
    fake_.SignalLeader();
    // The single argument is a timeout here, whereas in ResetWaitForNextLeader(1) above it is a
    // stream number.
    device_->WaitForNextLeader(0);
    device_->ResetWaitForNextLeader();
    EXPECT_EQ(fake_.StreamCalls().back(), (std::pair<std::string, std::string>{"DSResetWaitForNextLeader", "0"}));
}

// Refusals before any producer call: a null buffer, a stream number outside the
// list (4 streams).
TEST_F(Requeue, RefusalsBeforeAnyProducerCall) {
    const std::string requeue = " (Device, Pellix::Device::RequeueBuffer)";
    const std::string badIndex = "RuntimeException|RuntimeException: error indexing a stream! (Device, ";
    Pellix::IImage* image = DeliveredImage(Delivered());
    // Stream 4 with a null buffer reports the null, so that check comes before the index check.
    // With a real image, 4 (one past 0..3) and -1 give the same index error.
    const struct {
        std::function<void()> call;
        std::string outcome;
    } cases[] = {
        {[&] { device_->RequeueBuffer(nullptr); },
         "InvalidArgumentException|InvalidArgumentException: Image is null" + requeue},
        {[&] { device_->RequeueBuffer(4, nullptr); },
         "InvalidArgumentException|InvalidArgumentException: Image is null" + requeue},
        {[&] { device_->RequeueBuffer(4, image); }, badIndex + "Pellix::Device::RequeueBuffer)"},
        {[&] { device_->RequeueBuffer(-1, image); }, badIndex + "Pellix::Device::RequeueBuffer)"},
        {[&] { device_->WaitForNextLeader(4, 0); }, badIndex + "Pellix::Device::WaitForNextLeader)"},
        {[&] { device_->ResetWaitForNextLeader(7); }, badIndex + "Pellix::Device::ResetWaitForNextLeader)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(c.call), c.outcome);
        EXPECT_TRUE(fake_.Calls().empty());
    }
    // Read before the delete below, which would itself raise the count to 1.
    EXPECT_EQ(g_imagesDestroyed, 0);
    delete image;
}

// A refused requeue changes nothing: the object stays the caller's and usable.
TEST_F(Requeue, ARefusedRequeueKeepsTheObject) {
    const std::string head = "InvalidArgumentException|InvalidArgumentException (";
    const std::string tail =
        "): Unable to requeue internal buffer (Device, Pellix::Device::RequeueBuffer; "
        "GenTL::DSQueueBuffer); Error Stack:\n";
    // Already queued.
    const BUFFER_HANDLE queued = Delivered();
    // Queued directly on the stream, so the device's attempt is the second one and the producer
    // refuses it.
    ASSERT_EQ(delivering_->DSQueueBuffer(queued), 0);
    Pellix::IImage* twice = DeliveredImage(queued);
    std::string m = Outcome([&] { device_->RequeueBuffer(twice); });
    EXPECT_TRUE(StartsWith(m, head + "GC_ERR_INVALID_BUFFER" + tail)) << m;
    EXPECT_NE(m.find("buffer is not in the announced, fill or user state"), std::string::npos) << m;
    EXPECT_EQ(twice->GetWidth(), 640u);
    // An image of the factory's making, and an IBuffer that is no SDK buffer: no
    // handle, refused by the producer.
    CountedImage factoryMade;
    // This object and factoryMade live on the stack, so a requeue that deleted its argument
    // despite the refusal would corrupt the test.
    ForeignBuffer foreign;
    for (Pellix::IBuffer* object : {static_cast<Pellix::IBuffer*>(static_cast<Pellix::IImage*>(&factoryMade)),
                                    static_cast<Pellix::IBuffer*>(&foreign)}) {
        m = Outcome([&] { device_->RequeueBuffer(object); });
        EXPECT_TRUE(StartsWith(m, head + "GC_ERR_INVALID_HANDLE" + tail)) << m;
        EXPECT_NE(m.find("failed to cast handle to a GenTLHandle*"), std::string::npos) << m;
    }
    EXPECT_EQ(g_imagesDestroyed, 0);
    // Delivered again, it goes back.
    fake_.Deliver(queued);
    device_->RequeueBuffer(twice);
    // Counts only the requeued image: factoryMade is still in scope and is destroyed after this
    // check.
    EXPECT_EQ(g_imagesDestroyed, 1);
}

TEST_F(Requeue, TheLeaderWaitsFollowTheProducersSignal) {
    const std::string wait =
        "Wait for next leader failed (Device, Pellix::Device::WaitForNextLeader; "
        "GenTL::DSWaitForNextLeader); Error Stack:\n";
    std::string m = Outcome([&] { device_->WaitForNextLeader(0); });
    EXPECT_TRUE(StartsWith(m, "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): " + wait)) << m;
    // 2^32 is 4294967296, one more than 32 bits can hold, and is refused, though the larger
    // UINT64_MAX is accepted below. The uint64_t operand keeps the shift from overflowing an int.
    m = Outcome([&] { device_->WaitForNextLeader(uint64_t{1} << 32); });
    EXPECT_TRUE(StartsWith(m, "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_PARAMETER): " + wait))
        << m;
    // Pending since the last wait: at once, and consumed.
    fake_.SignalLeader();
    EXPECT_EQ(Outcome([&] { device_->WaitForNextLeader(0); }), "ok");
    EXPECT_TRUE(StartsWith(Outcome([&] { device_->WaitForNextLeader(0); }), "TimeoutException|"));
    // A reset discards a pending signal.
    fake_.SignalLeader();
    device_->ResetWaitForNextLeader();
    EXPECT_TRUE(StartsWith(Outcome([&] { device_->WaitForNextLeader(0); }), "TimeoutException|"));
    // The all-ones timeout waits without limit, until the leader comes.
    std::thread leader([&] { fake_.SignalLeader(); });
    // Either order of the threads works: an early signal stays pending and a late one wakes the
    // wait. Without any signal the test would hang.
    EXPECT_EQ(Outcome([&] { device_->WaitForNextLeader(UINT64_MAX); }), "ok");
    leader.join();
    // The all-ones value reaches the producer unchanged rather than being cut to a finite timeout.
    EXPECT_EQ(fake_.LastLeaderTimeout(), UINT64_MAX);
}

// A failed reset shares the "Wait for next leader failed" text with a failed wait, so only the
// function names in the message tell them apart.
TEST_F(Requeue, AFailedResetNamesItsCall) {
    fake_.Fail("DSResetWaitForNextLeader", GC_ERR_INVALID_HANDLE, "DataStream is not open");
    const std::string m = Outcome([&] { device_->ResetWaitForNextLeader(); });
    EXPECT_TRUE(StartsWith(m,
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): Wait for next "
                           "leader failed (Device, Pellix::Device::ResetWaitForNextLeader; "
                           "GenTL::DSResetWaitForNextLeader); Error Stack:\n"))
        << m;
    // The producer's own error text is carried into the error stack after the fixed head.
    EXPECT_NE(m.find("DataStream is not open"), std::string::npos) << m;
}

}  // namespace
