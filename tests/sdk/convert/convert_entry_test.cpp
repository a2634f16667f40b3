// The conversion entry over factory-style images: which road a pair takes, told
// by its result against the converters run alone; the refusals with their exact
// texts; every named code as a source and a target of the BGRa8 road; the start-up
// of the primitives; the lock; and the factory's Convert exports.

#include <gtest/gtest.h>

#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>
#include <imageprim/status.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sdk/convert/ConversionMutex.h"
#include "sdk/convert/ConvertEntry.h"
#include "sdk/convert/ConverterMaps.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/PixelFormatRoutes.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "tests/sdk/pixelops/source_image.h"

namespace Pellix::Conversion::entry_test {
namespace {

namespace Code = PixelFormatCode;
using tavric::testing::MessageOf;
using tavric::testing::ResultOf;
using tavric::testing::SourceImage;

constexpr uint32_t kW = 16, kH = 12;

uint64_t BytesOf(uint64_t format, uint64_t w = kW, uint64_t h = kH) { return w * h * ((format >> 16) & 0xFF) / 8; }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// 16-bit little-endian samples of `bits` significant bits, at the bottom.
std::vector<uint8_t> RandomSamples16(size_t n, unsigned bits, uint32_t seed) {
    std::vector<uint8_t> v = RandomBytes(n * 2, seed);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t s = uint16_t((v[2 * i] | v[2 * i + 1] << 8) & ((1u << bits) - 1));
        v[2 * i] = uint8_t(s), v[2 * i + 1] = uint8_t(s >> 8);
    }
    return v;
}

// A destination image over its own bytes, guarded by a poisoned tail.
struct Destination {
    Destination(uint64_t format, uint64_t length, uint64_t w = kW, uint64_t h = kH)
        : target(format, w, h, std::vector<uint8_t>(length + 16, 0xA5)), image(target.image), size(length + 16) {}
    bool Untouched() const {
        for (size_t i = 0; i < size; ++i)
            if (target.data[i] != 0xA5) return false;
        return true;
    }
    // The image's bytes and the guard.
    std::vector<uint8_t> Bytes() const { return {target.data.get(), target.data.get() + size}; }
    SourceImage target;
    Image& image;
    size_t size;
};

class ConvertEntry : public ::testing::Test {
protected:
    void SetUp() override { SetSdkInitialized(); }
    void TearDown() override { ClearSdkInitialized(); }

    // Convert through the export; the result's bytes, or the message.
    static tavric::testing::OperationResult Converted(SourceImage& s, uint64_t target,
                                                      _EBayerAlgorithm a = BayerCfaInterpolation) {
        return ResultOf([&] { return ImageFactory::Convert(&s.image, target, a); });
    }
};

// The BGRa8 road run alone: fromPixelFormat of the source, toPixelFormat of the target.
std::vector<uint8_t> TwoStep(SourceImage& s, uint64_t target, _EBayerAlgorithm a) {
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
    fromPixelFormat(&s.image, bgra.data(), a);
    Destination d(target, BytesOf(target));
    toPixelFormat(&s.image, &d.image, bgra.data(), target);
    std::vector<uint8_t> bytes = d.Bytes();
    bytes.resize(BytesOf(target));
    return bytes;
}

TEST_F(ConvertEntry, EachPairTakesItsRoad) {
    // Equal formats copy the rounded-down byte count, also formats no road reads.
    for (const uint32_t f : {Code::Mono12, Code::Coord3D_ABC16, Code::Mono10p}) {
        const std::vector<uint8_t> bytes = RandomBytes(BytesOf(f, 5, 3), f);
        SourceImage s(f, 5, 3, bytes);
        EXPECT_EQ(Converted(s, f).bytes, bytes) << GetPixelFormatName(f);
    }
    {
        const std::vector<uint8_t> bytes = RandomBytes(kW * kH * 4, 1);
        SourceImage s(Code::BGRa8, kW, kH, bytes);
        const uint64_t runs = FromPixelFormatRunsForTesting();
        EXPECT_EQ(Converted(s, Code::BGRa8).bytes, bytes);
        EXPECT_EQ(FromPixelFormatRunsForTesting(), runs) << "a copy, not the BGRa8 road";
        std::vector<uint8_t> rgb(kW * kH * 3);
        toRGB8(bytes.data(), rgb.data(), kW, kH);
        EXPECT_EQ(Converted(s, Code::RGB8).bytes, rgb) << "BGRa8 to RGB8 through the temporary";
        EXPECT_EQ(FromPixelFormatRunsForTesting(), runs + 1);
    }
    {
        const std::vector<uint8_t> bytes = RandomBytes(BytesOf(Code::Mono12p), 2);
        SourceImage s(Code::Mono12p, kW, kH, bytes);
        std::vector<uint8_t> bgra(kW * kH * 4);
        fromMono12p(bytes.data(), bgra.data(), kW, kH);
        EXPECT_EQ(Converted(s, Code::BGRa8).bytes, bgra);
        std::vector<uint8_t> mono16(kW * kH * 2);
        MonoConverters().at(MakeConverterKey(Code::Mono12p, Code::Mono16))(bytes.data(), mono16.data(), kW, kH);
        EXPECT_EQ(Converted(s, Code::Mono16).bytes, mono16) << "direct, 12 significant bits";
    }
    struct TwoStepCase {
        uint32_t source, target;
        std::vector<uint8_t> bytes;
        uint16_t zeroBits;  // of each little-endian 16-bit result sample
    };
    const TwoStepCase twoSteps[] = {
        {Code::Mono8, Code::Mono12, RandomBytes(kW * kH, 3), 0x000F},
        {Code::BayerRG10p, Code::Mono10, RandomBytes(BytesOf(Code::BayerRG10p), 4), 0x0003},
        {Code::BayerRG24, Code::Mono16, RandomBytes(kW * kH * 3, 5), 0x00FF},
    };
    for (const TwoStepCase& c : twoSteps) {
        SCOPED_TRACE(GetPixelFormatName(c.source));
        SourceImage s(c.source, kW, kH, c.bytes);
        const std::vector<uint8_t> out = Converted(s, c.target).bytes;
        EXPECT_EQ(out, TwoStep(s, c.target, BayerCfaInterpolation));
        int nonZero = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            const uint16_t v = uint16_t(out[i] | out[i + 1] << 8);
            EXPECT_EQ(v & c.zeroBits, 0) << "sample " << i / 2;
            nonZero += v != 0;
        }
        EXPECT_GT(nonZero, 0);
    }
}

TEST_F(ConvertEntry, DeepPairsConvertDirectlyWithTheirLowBits) {
    struct Case {
        uint32_t source, target;
        unsigned bits;
    };
    for (const Case& c : {Case{Code::BayerRG16, Code::Mono10, 16}, Case{Code::BayerRG10, Code::Mono12, 10}}) {
        SCOPED_TRACE(GetPixelFormatName(c.source));
        const std::vector<uint8_t> bytes = RandomSamples16(kW * kH, c.bits, c.source);
        SourceImage s(c.source, kW, kH, bytes);
        for (const _EBayerAlgorithm a : {BayerCfaInterpolation, BayerAdaptiveHomogeneity}) {
            std::vector<uint8_t> direct(BytesOf(c.target));
            BayerConverters().at(MakeConverterKey(c.source, c.target))(bytes.data(), direct.data(), kW, kH, a);
            const std::vector<uint8_t> out = Converted(s, c.target, a).bytes;
            EXPECT_EQ(out, direct) << "algorithm " << a;
            // More than the intermediate's 8 bits reach the target.
            const uint16_t below = c.target == Code::Mono12 ? 0x000F : 0x0003;
            int fractions = 0;
            for (size_t i = 0; i + 1 < out.size(); i += 2) fractions += ((out[i] | out[i + 1] << 8) & below) != 0;
            EXPECT_GT(fractions, 0);
        }
    }
}

// Adaptive homogeneity on each road that demosaics: into BGRa8, direct, two steps.
TEST_F(ConvertEntry, TheDemosaicChoiceReachesEveryRoad) {
    const std::vector<uint8_t> mosaic8 = RandomBytes(kW * kH, 7);
    const std::vector<uint8_t> mosaic12 = RandomSamples16(kW * kH, 12, 8);
    SourceImage bayer8(Code::BayerRG8, kW, kH, mosaic8), bayer12(Code::BayerRG12, kW, kH, mosaic12);
    std::vector<uint8_t> bgraAhd(kW * kH * 4), bgraCfa(kW * kH * 4);
    fromBayer8(mosaic8.data(), bgraAhd.data(), kW, kH, BayerAdaptiveHomogeneity, BayerRG);
    fromBayer8(mosaic8.data(), bgraCfa.data(), kW, kH, BayerCfaInterpolation, BayerRG);
    ASSERT_NE(bgraAhd, bgraCfa);
    EXPECT_EQ(Converted(bayer8, Code::BGRa8, BayerAdaptiveHomogeneity).bytes, bgraAhd);
    std::vector<uint8_t> mono12(kW * kH * 2);
    BayerConverters().at(MakeConverterKey(Code::BayerRG12, Code::Mono12))(mosaic12.data(), mono12.data(), kW, kH,
                                                                          BayerAdaptiveHomogeneity);
    EXPECT_EQ(Converted(bayer12, Code::Mono12, BayerAdaptiveHomogeneity).bytes, mono12);
    EXPECT_EQ(Converted(bayer12, Code::RGB8, BayerAdaptiveHomogeneity).bytes,
              TwoStep(bayer12, Code::RGB8, BayerAdaptiveHomogeneity));
    EXPECT_NE(Converted(bayer12, Code::RGB8, BayerAdaptiveHomogeneity).bytes,
              Converted(bayer12, Code::RGB8, BayerCfaInterpolation).bytes);
}

TEST_F(ConvertEntry, PairsNoRoadConvertsAreRefusedWithTheirTexts) {
    const std::string from = "LogicalErrorException: Pixel format conversion from ";
    const std::string fromTail = " (ImageFactoryConvert, fromPixelFormat)";
    const std::string to = " (ImageFactoryConvert, toPixelFormat)";
    struct Case {
        uint64_t source, target;
        std::string what;
    };
    std::vector<Case> cases = {
        {Code::Coord3D_C16s, Code::Mono8, from + "Coord3D_C16s not yet implemented" + fromTail},
        {Code::PolarizedStokes_S0_S1_S2_S3_Mono12p, Code::Mono8,
         from + "PolarizedStokes_S0_S1_S2_S3_Mono12p not supported due to multiple-channel ambiguity" + fromTail},
        {0x01234567, Code::Mono8, from + "UnknownPixelFormat not supported" + fromTail},
        {0, Code::Mono8, from + "InvalidPixelFormat not supported" + fromTail},
        {Code::Mono8, Code::BayerRG8,
         "LogicalErrorException: Pixel format conversion to BayerRG8 not available, reverse bayer interpolation not "
         "supported" +
             to},
        {Code::Mono8, Code::PolarizedStokes_S0_S1_S2_Mono8,
         from + "Mono8 not supported due to multiple-channel ambiguity" + to},
        {Code::Mono8, Code::PolarizeMono8, "LogicalErrorException: To pixel format PolarizeMono8 not supported" + to},
        {Code::Mono8, Code::PolarizedDolp_Mono12,
         "LogicalErrorException: To pixel format PolarizedDolp_Mono12 not supported" + to},
        {Code::Mono8, 0x01234567, "LogicalErrorException: To pixel format UnknownPixelFormat not supported" + to},
    };
    for (const uint32_t f : {Code::PolarizedStokes_S0_S1_S2_S3_Mono12, Code::PolarizedAngles_0d_45d_90d_135d_Mono12,
                             Code::Mono8s, Code::Mono14, Code::RGBa8, Code::Coord3D_A16, Code::QOI_Mono8,
                             Code::DualMono8, Code::PolarizedDolpAngle_Mono8})
        cases.push_back({f, Code::Mono8, from + GetPixelFormatName(f) + " not supported" + fromTail});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceImage s(c.source, 4, 2, std::vector<uint8_t>(64, 0x40));
        Destination d(c.target, 64, 4, 2);
        const uint64_t runs = FromPixelFormatRunsForTesting();
        EXPECT_EQ(MessageOf([&] { convert(&s.image, &d.image, c.target, BayerCfaInterpolation); }), c.what);
        if (c.what.find(to) != std::string::npos)
            EXPECT_EQ(FromPixelFormatRunsForTesting(), runs + 1);
        else
            EXPECT_TRUE(d.Untouched());
    }
    Destination d(Code::BGRa8, 64, 4, 2);
    SourceImage s(Code::Mono8, 4, 2, std::vector<uint8_t>(8));
    const std::vector<uint8_t> bgra(32);
    EXPECT_EQ(MessageOf([&] { toPixelFormat(&s.image, &d.image, bgra.data(), Code::BGRa8); }),
              "LogicalErrorException: To Pixel Format BGRa8 should never be called" + to);
    // Through the export the contract destroys its result (LeakSanitizer watches).
    EXPECT_NE(Converted(s, Code::BayerRG8).message.find("reverse bayer interpolation"), std::string::npos);
}

// Over every named code: exactly the 172 readable sources reach BGRa8, and the 120
// targets and the two 12-bit packed polarisation images are written from it.
TEST_F(ConvertEntry, EveryNamedCodeIsReadOrRefused) {
    const std::vector<uint32_t> codes = {
#define PELLIX_CODE(name, code, ...) code,
        PELLIX_PIXEL_FORMATS(PELLIX_CODE)
#undef PELLIX_CODE
    };
    const std::string fromTail = " (ImageFactoryConvert, fromPixelFormat)";
    int sources = 0, targets = 0;
    std::vector<uint8_t> bgra(4 * 2 * 4, 0x80);
    for (const uint32_t f : codes) {
        SCOPED_TRACE(GetPixelFormatName(f));
        SourceImage s(f, 4, 2, RandomBytes(BytesOf(f, 4, 2), f));
        std::vector<uint8_t> out(4 * 2 * 4 + 8, 0xA5);
        const std::string read = MessageOf([&] { fromPixelFormat(&s.image, out.data(), BayerCfaInterpolation); });
        if (read.empty()) {
            ++sources;
            EXPECT_EQ(out[32], 0xA5) << "wrote past width x height x 4";
        } else {
            EXPECT_EQ(read.rfind("LogicalErrorException: Pixel format conversion from ", 0), 0u) << read;
            EXPECT_EQ(read.substr(read.size() - fromTail.size()), fromTail);
            EXPECT_EQ(out[0], 0xA5) << "a refusal writes nothing";
        }
        SourceImage mono(Code::Mono8, 4, 2, std::vector<uint8_t>(8));
        const uint64_t length = BytesOf(f, 4, 2);
        Destination d(f, length, 4, 2);
        const std::string written = MessageOf([&] { toPixelFormat(&mono.image, &d.image, bgra.data(), f); });
        if (written.empty()) {
            ++targets;
            const std::vector<uint8_t> bytes = d.Bytes();
            for (size_t i = length; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xA5) << "past the image";
        } else {
            EXPECT_EQ(written.rfind("LogicalErrorException: ", 0), 0u) << written;
            EXPECT_TRUE(d.Untouched());
        }
    }
    EXPECT_EQ(sources, 172);
    EXPECT_EQ(targets, 122);
}

TEST_F(ConvertEntry, ImagesTooLargeOrShortAreRefusedBeforeAnyByte) {
    const std::vector<uint8_t> small(64, 0x11);
    struct Case {
        uint64_t width, height, length;
        std::string what;
    };
    const Case cases[] = {
        {32768, 16384, 64,
         "InvalidArgumentException: Image of 32768 x 16384 pixels is too large to convert (ImageFactoryConvert, "
         "convert)"},
        {1ull << 40, 1ull << 40, 64,
         "InvalidArgumentException: Image of 1099511627776 x 1099511627776 pixels is too large to convert "
         "(ImageFactoryConvert, convert)"},
        {4, 4, 31, "OutOfRangeException: invalid pixel format (ImageFactoryConvert, convert)"},
    };
    for (const Case& c : cases) {
        for (const uint64_t target : {uint64_t(Code::Mono12), uint64_t(Code::BGRa8), uint64_t(Code::RGB8)}) {
            SourceImage s(Code::Mono12, c.width, c.height,
                          std::vector<uint8_t>(small.begin(), small.begin() + c.length));
            Destination d(target, 64, c.width, c.height);
            EXPECT_EQ(MessageOf([&] { convert(&s.image, &d.image, target, BayerCfaInterpolation); }), c.what);
            EXPECT_TRUE(d.Untouched());
        }
    }
}

// Conversions of several threads run one at a time.
std::atomic<int> g_inside{0}, g_mostInside{0};
std::atomic<bool> g_lockHeld{true};

void CountInside() {
    const int now = ++g_inside;
    if (now > g_mostInside) g_mostInside = now;
    // The probe runs under the entry's lock.
    if (ConversionMutex().try_lock()) {
        g_lockHeld = false;
        ConversionMutex().unlock();
    }
    --g_inside;
}

TEST_F(ConvertEntry, ConversionsOfSeveralThreadsRunOneAtATime) {
    SetConversionProbeForTesting(CountInside);
    const std::vector<uint8_t> mosaic = RandomSamples16(64 * 64, 12, 9);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            SourceImage s(Code::BayerRG12, 64, 64, mosaic);
            for (int i = 0; i < 25; ++i) {
                IImage* image = nullptr;
                try {
                    image = ImageFactory::Convert(&s.image, i % 2 ? Code::RGB8 : Code::Mono12, BayerCfaInterpolation);
                } catch (...) {
                    ++failures;
                }
                if (image) ImageFactory::Destroy(image);
            }
        });
    for (auto& t : threads) t.join();
    SetConversionProbeForTesting(nullptr);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(g_mostInside, 1);
    EXPECT_TRUE(g_lockHeld);
}

// A failed start of the primitives fails the conversion; the next one starts them,
// and they never start again. Its own process, so that nothing has started them yet.
TEST_F(ConvertEntry, AFailedStartIsRetriedByTheNextConversion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetSdkInitialized();
            SourceImage s(Code::Mono8, 4, 2, std::vector<uint8_t>(8, 0x40));
            imageprim::SetInitFailureForTesting(true);
            const std::string failed = Converted(s, Code::RGB8).message;
            imageprim::SetInitFailureForTesting(false);
            const bool ok = failed ==
                                "RuntimeException: Error initializing conversion engine (ImageFactoryConvert, "
                                "convert)" &&
                            EngineStartsForTesting() == 1 && Converted(s, Code::RGB8).bytes.size() == 24 &&
                            EngineStartsForTesting() == 2 && Converted(s, Code::Mono16).bytes.size() == 16 &&
                            EngineStartsForTesting() == 2;
            std::fprintf(stderr, "%s\n", ok ? "retried once" : failed.c_str());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "retried once");
}

TEST_F(ConvertEntry, TheExportsCheckTheirArguments) {
    SourceImage vga(Code::Mono12p, 640, 480, std::vector<uint8_t>(BytesOf(Code::Mono12p, 640, 480)));
    SourceImage bayer(Code::BayerRG8, 640, 480, {});
    for (SourceImage* s : {&vga, &bayer}) EXPECT_EQ(ImageFactory::ConvertLen(&s->image, Code::RGB8), 921600u);
    SourceImage three(Code::Mono8, 3, 1, std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(ImageFactory::ConvertLen(&three.image, Code::Mono10p), 3u);

    std::vector<uint8_t> buffer(40);
    SourceImage s(Code::Mono8, 4, 2, std::vector<uint8_t>{0, 16, 32, 48, 64, 80, 96, 255}, 77);
    IImage* shallow =
        ImageFactory::ConvertShallow(buffer.data(), buffer.size(), &s.image, Code::RGB8, BayerCfaInterpolation);
    EXPECT_EQ(shallow->GetData(), buffer.data());
    EXPECT_EQ(shallow->GetBufferSize(), 40u);
    EXPECT_EQ(shallow->GetSizeFilled(), 40u);
    EXPECT_EQ(shallow->GetDataSize(), 40u);
    EXPECT_EQ(buffer[23], 255);
    ImageFactory::Destroy(shallow);
    const std::string tail = " (ImageFactory, `anonymous-namespace'::CheckParam)";
    EXPECT_EQ(MessageOf([&] {
                  ImageFactory::ConvertShallow(buffer.data(), 23, &s.image, Code::RGB8, BayerCfaInterpolation);
              }),
              "AccessException: insufficient buffer (ImageFactoryInternal, "
              "PixelFormatContractSelection::createShallow)");
    EXPECT_EQ(
        MessageOf([&] { ImageFactory::ConvertShallow(nullptr, 24, &s.image, Code::RGB8, BayerCfaInterpolation); }),
        "InvalidArgumentException: Ddata is null (Pellix::ImageFactory::ConvertShallow)" + tail);
    EXPECT_EQ(
        MessageOf([&] { ImageFactory::ConvertShallow(buffer.data(), 0, &s.image, Code::RGB8, BayerCfaInterpolation); }),
        "InvalidArgumentException: Param is 0 (Pellix::ImageFactory::ConvertShallow)" + tail);
    EXPECT_EQ(MessageOf([&] { ImageFactory::Convert(nullptr, Code::RGB8, BayerCfaInterpolation); }),
              "InvalidArgumentException: Image is null (Pellix::ImageFactory::Convert)" + tail);
    // A format outside the contract's list meets the framework first.
    SourceImage unknown(0x01234567, 4, 2, std::vector<uint8_t>(64));
    EXPECT_NE(Converted(unknown, Code::RGB8).message.find("Unexpected pixel format"), std::string::npos);

    ImageValues v;
    std::vector<uint8_t> pixels(8, 9);
    v.data = pixels.data();
    v.length = 8;
    v.width = 4;
    v.height = 2;
    v.pixelFormat = Code::Mono8;
    v.frameId = 1234;
    v.timestamp = 987654321;
    v.shallow = true;
    Image stamped;
    stamped.SetValues(v);
    IImage* result = ImageFactory::Convert(&stamped, Code::Mono16, BayerCfaInterpolation);
    EXPECT_EQ(result->GetFrameId(), 1234u);
    EXPECT_EQ(result->GetTimestamp(), 987654321u);
    EXPECT_EQ(result->GetPayloadType(), 1u);
    EXPECT_EQ(result->GetPixelFormat(), Code::Mono16);
    ImageFactory::Destroy(result);

    ClearSdkInitialized();
    for (const std::string& m : {MessageOf([&] { ImageFactory::Convert(&s.image, Code::RGB8, BayerCfaInterpolation); }),
                                 MessageOf([&] { ImageFactory::ConvertLen(&s.image, Code::RGB8); })})
        EXPECT_NE(m.find("Pellix SDK never initialized"), std::string::npos) << m;
}

}  // namespace
}  // namespace Pellix::Conversion::entry_test
