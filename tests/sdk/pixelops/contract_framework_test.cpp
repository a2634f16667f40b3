// The contract framework with a stub contract: every format reaches its own
// handler, the result image's values, shallow runs over the caller's memory, and
// what a failed run leaves (nothing allocated, the exception unchanged).
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/image/Image.h"
#include "sdk/image/SdkInitialized.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/PixelFormatContractStandardImpl.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace {

using namespace tavric::testing;
using Pellix::IImage;

// Runs the contract base class through StubContract, whose geometry is fixed and whose handlers
// all end in one Handle. A run takes length, format and size from the contract, provides a result
// image and passes it with the source to the handler for the source's format; Process makes new
// pixels, Shallow uses the memory given to the constructor. The tests then read which handler ran,
// what the result reports and whose memory it uses. A result that is returned belongs to the test,
// which frees it with ImageFactory::Destroy.
constexpr uint64_t kLen = 24;
// The field in bits 16 to 23 is 0x10, 16 bits per pixel, so the stub's 6 x 2 pixels take 6 * 2 * 2
// = 24 bytes, which is kLen. Change these values together.
constexpr uint64_t kResultFormat = 0x0110000F;  // BayerBG10

// Answers the same geometry for every source; each handler records its name,
// checks that the result starts zeroed and fills it, or raises when told to.
class StubContract : public Pellix::PixelFormatContractStandardImpl {
public:
    using PixelFormatContractStandardImpl::PixelFormatContractStandardImpl;
    uint64_t Len(IImage*) override { return kLen; }
    uint64_t PixelFormat(IImage*) override { return kResultFormat; }
    uint64_t Width(IImage*) override { return 6; }
    uint64_t Height(IImage*) override { return 2; }
// Expands to one override for each listed format. The override keyword stops the build if the list
// names a format for which the base class has no virtual handler, and #name records the same text
// that EXPECT_HANDLER later compares.
#define STUB_HANDLER(name) \
    void impl##name(IImage* source, IImage* result) override { Handle(#name, source, result); }
    PELLIX_CONTRACT_FORMATS(STUB_HANDLER)
#undef STUB_HANDLER
    const char* AlgorithmName() override { return "stub"; }

    // Stays empty until a handler runs, which is how the test with too little memory shows that
    // the refusal came first.
    std::string handled;
    bool startedZeroed = false;
    // When set, this replaces the default fill, so a case can throw or write a pattern of its own.
    std::function<void(IImage*, IImage*)> body;

private:
    // The name and the zero check come before the body, because a body may overwrite the pixels or
    // throw. Just the first kLen bytes are read and filled, so the result must hold at least that
    // many; a longer shallow destination is fine.
    void Handle(const char* name, IImage* source, IImage* result) {
        handled = name;
        const uint8_t* d = result->GetData();
        startedZeroed = std::all_of(d, d + kLen, [](uint8_t b) { return b == 0; });
        if (body) return body(source, result);
        // GetData gives a const pointer, so the cast is needed to write. The fill is nonzero,
        // which tells a handled result from one that is still zeroed.
        std::memset(const_cast<uint8_t*>(d), 0xA5, kLen);
    }
};

class ContractFramework : public FactoryImages {};

// A factory-made source of the format, over no pixels (the stub reads none).
std::unique_ptr<Pellix::Image> SourceOf(uint64_t pixelFormat) {
    auto image = std::make_unique<Pellix::Image>();
    Pellix::ImageValues v;
    v.pixelFormat = pixelFormat;
    v.width = 6;
    v.height = 2;
    // Shallow, so the image does not take ownership of pixel memory; there is none here.
    v.shallow = true;
    image->SetValues(v);
    return image;
}

TEST_F(ContractFramework, EveryFormatReachesItsOwnHandler) {
    // The same list generates the stub's overrides and the checks below, so an entry dropped from
    // it would vanish from both without a failure. The fixed total at the end catches that.
    size_t formats = 0;
// Each expansion makes a new contract, so a name recorded for an earlier format cannot satisfy the
// check for the next one.
#define EXPECT_HANDLER(name)                                   \
    {                                                          \
        StubContract contract;                                 \
        auto source = SourceOf(Pellix::PixelFormatCode::name); \
        IImage* result = contract.Process(source.get());       \
        EXPECT_EQ(contract.handled, #name);                    \
        Pellix::ImageFactory::Destroy(result);                 \
        ++formats;                                             \
    }
    PELLIX_CONTRACT_FORMATS(EXPECT_HANDLER)
#undef EXPECT_HANDLER
    EXPECT_EQ(formats, 274u);
}

// The result of a run over a delivered image with extended chunk data: the
// contract's geometry, the source's other values, payload 1 without chunks.
TEST_F(ContractFramework, TheResultCarriesTheContractsGeometryAndTheSourcesValues) {
    // The buffer has 96 bytes and 8 x 4 Mono8 pixels take 32, while the result must report 24. A
    // size copied from either the buffer or the source image would therefore show.
    std::vector<uint8_t> bytes(96);
    Pellix::Image source(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk, 8, 4, kMono8));
    StubContract contract;
    IImage* result = contract.Process(&source);
    EXPECT_TRUE(contract.startedZeroed);
    // Drops the producer calls recorded so far, so that the zero count at the end covers reading
    // the result: its values must already be held in the image.
    fake_.ClearCalls();
    // Both vectors list the values in the same order, so a new getter needs its expected value at
    // the same position. The endianness goes through uint32_t first; a value of -1 would otherwise
    // widen to 64 set bits instead of 0xFFFFFFFF.
    EXPECT_EQ((std::vector<uint64_t>{result->GetPayloadType(),
                                     result->ContainsChunkData(),
                                     result->GetSizeFilled(),
                                     result->GetDataSize(),
                                     result->GetBufferSize(),
                                     result->GetWidth(),
                                     result->GetHeight(),
                                     result->GetPixelFormat(),
                                     result->GetOffsetX(),
                                     result->GetOffsetY(),
                                     result->GetPaddingX(),
                                     result->GetPaddingY(),
                                     uint64_t(uint32_t(result->GetPixelEndianness())),
                                     result->GetTimestamp(),
                                     result->GetTimestampNs(),
                                     result->GetCustomBufferInfo(),
                                     result->GetFrameId(),
                                     result->IsIncomplete(),
                                     result->IsImagePresent(),
                                     result->IsDataLargerThanBuffer()}),
              (std::vector<uint64_t>{1,    0,  kLen, kLen, kLen,       6,         2,         kResultFormat,
                                     16,   32, 2,    3,    0xFFFFFFFF, 123456789, 123456789, 133000000000000000ull,
                                     4711, 0,  1,    0}));
    // The result of Process owns its pixels and is tied to no stream buffer, although its source
    // was a delivered one.
    EXPECT_FALSE(dynamic_cast<Pellix::Buffer*>(result)->IsShallow());
    EXPECT_EQ(dynamic_cast<Pellix::Buffer*>(result)->GetBufferHandle(), nullptr);
    EXPECT_EQ(result->GetData()[kLen - 1], 0xA5);
    EXPECT_EQ(ProducerCalls(), 0u);
    Pellix::ImageFactory::Destroy(result);  // frees the pixels (ASan: no leak)
}

TEST_F(ContractFramework, ShallowRunsWriteIntoTheCallersMemory) {
    auto source = SourceOf(kMono8);
    // One destination fits exactly and one has 10 bytes to spare. In the second case the three
    // sizes must be 34, the length of the destination, and not the 24 the contract needs.
    for (const uint64_t length : {kLen, kLen + 10}) {
        std::vector<uint8_t> memory(length, 1);
        StubContract contract(memory.data(), length);
        IImage* result = contract.Shallow(source.get());
        EXPECT_EQ(result->GetData(), memory.data());
        EXPECT_EQ((std::vector<uint64_t>{result->GetSizeFilled(), result->GetDataSize(), result->GetBufferSize()}),
                  std::vector<uint64_t>(3, length));
        EXPECT_TRUE(dynamic_cast<Pellix::Buffer*>(result)->IsShallow());
        Pellix::ImageFactory::Destroy(result);
        EXPECT_EQ(memory[0], 0xA5) << "the destination stays the caller's";
    }
    // With 23 bytes for a result of 24, the run must be refused before a handler could write past
    // the end.
    std::vector<uint8_t> shortMemory(kLen - 1, 1);
    StubContract contract(shortMemory.data(), shortMemory.size());
    EXPECT_EQ(MessageOf([&] { contract.Shallow(source.get()); }),
              "AccessException: insufficient buffer (ImageFactoryInternal, "
              "PixelFormatContractSelection::createShallow)");
    EXPECT_EQ(contract.handled, "");
}

TEST_F(ContractFramework, AFailedRunLeavesNothingAndPassesItsExceptionOn) {
    auto mono8 = SourceOf(kMono8);
    auto mono1p = SourceOf(Pellix::PixelFormatCode::Mono1p);
    std::vector<uint8_t> memory(kLen, 1);
    const struct {
        const char* name;
        IImage* source;
        std::function<void(IImage*, IImage*)> body;
        bool shallow;
        std::string message;
    } cases[] = {
        {"a throwing handler", mono8.get(),
         [](IImage*, IImage*) { throw GenICam::TimeoutException("TimeoutException: own", "Stub", 1); }, false,
         "TimeoutException|TimeoutException: own"},
        {"a throwing handler, shallow", mono8.get(),
         [](IImage*, IImage* r) {
             // Writes four bytes and then throws, so the check on memory[0] shows that the handler
             // worked directly in the caller's memory and that its partial output is not undone.
             std::memset(const_cast<uint8_t*>(r->GetData()), 7, 4);
             throw GenICam::TimeoutException("TimeoutException: own", "Stub", 1);
         },
         true, "TimeoutException|TimeoutException: own"},
        {"a format without a handler", mono1p.get(), nullptr, false,
         "InvalidArgumentException|InvalidArgumentException: Unexpected pixel format (ImageFactoryInternal, "
         "PixelFormatContractSelection::Process)"},
        {"a format without a handler, shallow", mono1p.get(), nullptr, true,
         "InvalidArgumentException|InvalidArgumentException: Unexpected pixel format (ImageFactoryInternal, "
         "PixelFormatContractSelection::Shallow)"},
        {"the fallback handler", mono8.get(), nullptr, false,
         "InvalidArgumentException|InvalidArgumentException: stub algorithm not available for pixel format Mono8 "
         "(ImageFactoryInternal, PixelFormatContractSelection::implNone)"},
        {"no source", nullptr, nullptr, false,
         "InvalidArgumentException|InvalidArgumentException: Image is null (ImageFactoryInternal, "
         "PixelFormatContractSelection::Process)"},
    };
    for (const auto& c : cases) {
        // An earlier shallow case leaves sevens behind, so the memory is reset for each case.
        std::fill(memory.begin(), memory.end(), 1);
        StubContract contract = c.shallow ? StubContract(memory.data(), memory.size()) : StubContract();
        contract.body = c.body;
        // This case needs the contract itself, which exists just inside the loop, so its body is
        // null in the table and is set here by name. The text must stay equal to the name in the
        // table; otherwise the default fill would run and nothing would be raised.
        if (std::string(c.name) == "the fallback handler")
            contract.body = [&contract](IImage* s, IImage* r) { contract.implNone(s, r); };
        // The expected text has the exception's type before the bar and its message after it, so
        // an exception rethrown as another type fails even if the words are the same.
        EXPECT_EQ(Outcome([&] { c.shallow ? contract.Shallow(c.source) : contract.Process(c.source); }), c.message)
            << c.name;
        if (c.shallow) {
            // A case with a body wrote 7 before it threw. A case without one is refused before any
            // handler runs, so the initial 1 must still be there.
            EXPECT_EQ(memory[0], c.body ? 7 : 1) << c.name << ": the destination as the handler left it";
        }
    }
}

}  // namespace
