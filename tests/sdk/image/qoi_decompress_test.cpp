// Decompressing QOI frames: the checks and refusals of DecompressImage, the
// decoded image's values, and byte-exact round trips through the test's own two
// encoders and through ffmpeg's QOI encoder.
#include <gtest/gtest.h>

#include <Pellix/ImageFactory.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sdk/image/CompressedImage.h"
#include "sdk/image/Image.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/image/qoi_encoders.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace tavric::testing;
using Pellix::ImageFactory;

constexpr uint64_t kQoiRgb8 = 0x82180A01, kQoiBayerRG8 = 0x81080B01, kQoiYCbCr8 = 0x82180A03;
constexpr uint64_t kRgb8 = 0x02180014, kBayerRG8 = 0x01080009, kYCbCr8 = 0x0218005B;
constexpr const char* kDriver = " (ImageFactory, `anonymous-namespace'::QOIDecompressImage)";

using Decompression = FactoryImages;

// The 4 x 1 single-channel example: a delta byte (1, 3), then a run of two.
std::vector<uint8_t> MonoExample() {
    std::vector<uint8_t> s;
    PutHeader(s, 4, 1, 1);
    // Traced: 0x40 announces one delta pair, and 0x9A holds it as two nibbles offset by 8, so 0 +
    // (9 - 8) = 1 and 1 + (10 - 8) = 3. 0xC1 is a run of 1 + 1 pixels of the running value 3. With
    // 14 header bytes and 8 end bytes the stream is 25 bytes long.
    s.insert(s.end(), {0x40, 0x9A, 0xC1});
    PutEnd(s);
    return s;
}

// The outcome of decompressing these bytes as the given format: "ok" with the
// image's pixels, or the exception's message.
struct Decoded {
    // Empty after a successful call, which is what the success rows compare with.
    std::string message;
    std::vector<uint8_t> pixels;
    uint64_t format = 0, width = 0, height = 0;
};

// The stream is wrapped as a compressed image and decoded inside MessageOf, which turns an
// exception into text. A throw skips the assignment to image, so a null pointer marks the failure
// and the compressed image is still destroyed at the end.
Decoded Decompress(const std::vector<uint8_t>& stream, uint64_t format = kQoiMono8) {
    Pellix::ICompressedImage* compressed = ImageFactory::CreateCompressedImage(stream.data(), stream.size(), format);
    Decoded d;
    Pellix::IImage* image = nullptr;
    d.message = MessageOf([&] { image = ImageFactory::DecompressImage(compressed); });
    if (image) {
        d.pixels.assign(image->GetData(), image->GetData() + image->GetDataSize());
        d.format = image->GetPixelFormat();
        d.width = image->GetWidth();
        d.height = image->GetHeight();
        ImageFactory::Destroy(image);
    }
    ImageFactory::DestroyCompressedImage(compressed);
    return d;
}

// Taking the vector by value leaves the caller's stream as it was and lets calls nest. Offsets
// follow the header: magic at 0, width at 4 and height at 8, both big-endian, channels at 12 and
// colour space at 13.
std::vector<uint8_t> WithByte(std::vector<uint8_t> s, size_t at, uint8_t value) {
    s[at] = value;
    return s;
}

// The streams are built by hand first, then the table pairs them with a format and the exact
// message and pixels expected. PutHeader assigns the whole vector, so it must come before the
// operations are appended.
TEST_F(Decompression, TheSpecifiedCasesDecodeOrFailAsTheyShould) {
    const std::vector<uint8_t> example = MonoExample();
    std::vector<uint8_t> sevenEndBytes = example;
    sevenEndBytes.pop_back();
    std::vector<uint8_t> earlyEnd;  // 4 x 1 with operations for two pixels only
    PutHeader(earlyEnd, 4, 1, 1);
    // One pair gives pixels 1 and 3, and two are still to fill when the end bytes start. A mono
    // stream must be refused for this, while the RGB stream below with the same shortage is
    // accepted.
    earlyEnd.push_back(0x40);
    earlyEnd.push_back(0x9A);
    PutEnd(earlyEnd);
    std::vector<uint8_t> longRun;  // 4 x 1: a run of 64 past the last pixel
    PutHeader(longRun, 4, 1, 1);
    // 0x80 is a literal of one value, 0x20, and 0xFF a run of 63 + 1. Three pixels are left, so
    // the run must stop at the last one.
    longRun.insert(longRun.end(), {0x80, 0x20, 0xFF});
    PutEnd(longRun);
    std::vector<uint8_t> skipped;  // 3 x 1: literal 9, a passed-over pixel, a run of 9
    PutHeader(skipped, 3, 1, 1);
    // The tag 0x00 moves past one pixel and leaves the running value at 9, so the run of one after
    // it gives 9 again. The pixel in between must read 0.
    skipped.insert(skipped.end(), {0x80, 0x09, 0x00, 0xC0});
    PutEnd(skipped);
    std::vector<uint8_t> literalIntoEnd;  // the literal's payload reaches the end bytes
    PutHeader(literalIntoEnd, 4, 1, 1);
    literalIntoEnd.insert(literalIntoEnd.end(), {0x83, 1, 2, 3});
    PutEnd(literalIntoEnd);
    // end() - 9 is the byte just before the eight end bytes, here the 3. The tag 0x83 asks for 3 +
    // 1 = 4 values and 1 and 2 are left, so the others could come only from the end bytes.
    literalIntoEnd.erase(literalIntoEnd.end() - 9);  // the last payload byte now is an end byte
    std::vector<uint8_t> rgbEarly;                   // 3 x 1 RGB with one pixel's operation: the rest repeats it
    PutHeader(rgbEarly, 3, 1, 3);
    rgbEarly.insert(rgbEarly.end(), {0xFE, 10, 20, 30});
    PutEnd(rgbEarly);
    std::vector<uint8_t> rgbIntoEnd = rgbEarly;  // its RGB operation reaching the end bytes
    // Index 17 is the blue byte: the header fills 0 to 13, the tag is at 14, red at 15 and green
    // at 16. Without it blue would be read from the first end byte.
    rgbIntoEnd.erase(rgbIntoEnd.begin() + 17);
    std::vector<uint8_t> rgba4;  // QOI_RGB8 whose header says 4 channels
    PutHeader(rgba4, 2, 1, 4);
    // 0xFF carries red, green, blue and alpha, and 0xC0 repeats that pixel once. The header
    // decides the pixel size, so two pixels give eight bytes with alpha kept, although the format
    // says RGB8.
    rgba4.insert(rgba4.end(), {0xFF, 1, 2, 3, 4, 0xC0});
    PutEnd(rgba4);
    std::vector<uint8_t> rgbAsOneChannel = example;  // QOI_RGB8 whose header says 1 channel

    const std::string decodeError = std::string("RuntimeException: QOI decode error!") + kDriver;
    // Refused rows expect no pixels. Cutting the example at 17 bytes leaves header and operations,
    // 14 + 3, without an end marker. Three bytes have a message of their own, while eight bytes
    // that start with the magic get the general one. In the 20000 x 20000 row 0x4E20 goes into the
    // low halves of width and height, which asks for 400,000,000 pixels.
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        uint64_t format;
        std::string message;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"the 25-byte example", example, kQoiMono8, "", {1, 3, 3, 3}},
        {"the example as a Bayer frame", example, kQoiBayerRG8, "", {1, 3, 3, 3}},
        {"17 bytes", std::vector<uint8_t>(example.begin(), example.begin() + 17), kQoiMono8, decodeError, {}},
        {"7 end bytes", sevenEndBytes, kQoiMono8, decodeError, {}},
        {"3 bytes",
         {'q', 'o', 'i'},
         kQoiMono8,
         std::string("RuntimeException: QOI decode error -- buffer size too small!") + kDriver,
         {}},
        {"4 to 21 bytes with the magic", {'q', 'o', 'i', 'f', 0, 0, 0, 1}, kQoiMono8, decodeError, {}},
        {"no magic",
         WithByte(example, 0, 'Q'),
         kQoiMono8,
         std::string("RuntimeException: QOI decode error -- no QOI magic!") + kDriver,
         {}},
        {"2 channels", WithByte(example, 12, 2), kQoiMono8, decodeError, {}},
        {"colour space 2", WithByte(example, 13, 2), kQoiMono8, decodeError, {}},
        {"colour space 1", WithByte(example, 13, 1), kQoiMono8, "", {1, 3, 3, 3}},
        {"zero width", WithByte(example, 7, 0), kQoiMono8, decodeError, {}},
        {"20000 x 20000",
         WithByte(WithByte(WithByte(WithByte(example, 6, 0x4E), 7, 0x20), 10, 0x4E), 11, 0x20),
         kQoiMono8,
         decodeError,
         {}},
        {"a mono stream ending early", earlyEnd, kQoiMono8, decodeError, {}},
        {"a mono run past the end", longRun, kQoiMono8, "", {0x20, 0x20, 0x20, 0x20}},
        {"a passed-over pixel reads 0", skipped, kQoiMono8, "", {9, 0, 9}},
        {"a literal reaching the end bytes", literalIntoEnd, kQoiMono8, decodeError, {}},
        {"an RGB stream ending early", rgbEarly, kQoiRgb8, "", {10, 20, 30, 10, 20, 30, 10, 20, 30}},
        {"an RGB operation reaching the end bytes", rgbIntoEnd, kQoiRgb8, decodeError, {}},
        {"RGB8 with 4 channels", rgba4, kQoiRgb8, "", {1, 2, 3, 4, 1, 2, 3, 4}},
        {"RGB8 with 1 channel", rgbAsOneChannel, kQoiRgb8, decodeError, {}},
    };
    for (const auto& c : cases) {
        const Decoded d = Decompress(c.stream, c.format);
        EXPECT_EQ(d.message, c.message) << c.name;
        EXPECT_EQ(d.pixels, c.pixels) << c.name;
    }
}

TEST_F(Decompression, RefusesWhatIsNoCompleteQoiFrame) {
    const std::vector<uint8_t> example = MonoExample();
    EXPECT_EQ(MessageOf([] { ImageFactory::DecompressImage(nullptr); }),
              "InvalidArgumentException: Image is null (Pellix::ImageFactory::DecompressImage) (ImageFactory, "
              "`anonymous-namespace'::CheckParam)");
    // A delivered buffer of another format is refused before its incomplete flag
    // is looked at; an incomplete QOI frame after.
    for (const uint64_t format : {kMono8, kQoiMono8 | uint64_t(1) << 32, kQoiMono8}) {
        // The second format equals kQoiMono8 in its low 32 bits, so comparing just those would let
        // it through. It must be refused like plain Mono8, by the full 64-bit value.
        std::vector<uint8_t> bytes = example;
        FakeProducer::BufferScript script = Script(bytes, kPayloadCompressed, 4, 1, format);
        // Set in all three rounds, so the message shows which check came first: the two wrong
        // formats are reported as such although the buffer is incomplete as well.
        script.info[GenTL::BUFFER_INFO_IS_INCOMPLETE] = 1;
        Pellix::CompressedImage delivered(stream_.get(), fake_.AddBuffer(script));
        // Building the wrapper may query the producer itself; clearing afterwards leaves just the
        // calls that DecompressImage makes.
        fake_.ClearCalls();
        const std::string m = MessageOf([&] { ImageFactory::DecompressImage(&delivered); });
        if (format == kQoiMono8) {
            EXPECT_EQ(m,
                      "RuntimeException: Buffer provided is incomplete (ImageFactory, "
                      "Pellix::ImageFactory::DecompressImage)");
            EXPECT_EQ(fake_.BufferInfoCommands(),
                      (std::vector<int32_t>{GenTL::BUFFER_INFO_PIXELFORMAT, GenTL::BUFFER_INFO_IS_INCOMPLETE}));
        } else {
            EXPECT_EQ(m,
                      "RuntimeException: Buffer provided is not of type QOI (ImageFactory, "
                      "Pellix::ImageFactory::DecompressImage)");
            EXPECT_EQ(fake_.BufferInfoCommands(), (std::vector<int32_t>{GenTL::BUFFER_INFO_PIXELFORMAT}));
        }
    }
}

// A decoded frame is an ordinary factory image: the plain format, the header's
// size, the delivered frame's stamp and id, and nothing read from the producer.
TEST_F(Decompression, TheImageCarriesThePlainFormatAndTheSourcesStampAndId) {
    std::vector<uint8_t> bytes = EncodeQoi({10, 20, 30, 40, 50, 60}, 2, 1, 3);
    // The buffer is described with 0, 0 where the test above passes 4, 1, so the 2 x 1 expected
    // below has to come from the QOI header.
    Pellix::CompressedImage delivered(stream_.get(), AddBuffer(bytes, kPayloadCompressed, 0, 0, kQoiYCbCr8));
    Pellix::IImage* image = ImageFactory::DecompressImage(&delivered);
    // Cleared after decoding, so the count of zero further down covers the getters: they must
    // answer from values the image already holds.
    fake_.ClearCalls();
    EXPECT_EQ((std::vector<uint64_t>{image->GetPayloadType(), image->IsCompressed(), image->GetPixelFormat(),
                                     image->GetWidth(), image->GetHeight(), image->GetDataSize(),
                                     image->GetSizeFilled(), image->GetBufferSize(), image->GetTimestamp(),
                                     image->GetTimestampNs(), image->GetFrameId(), image->GetCustomBufferInfo(),
                                     image->GetOffsetX(), image->GetPaddingY(), image->IsIncomplete(),
                                     image->IsImagePresent(), image->ContainsChunkData()}),
              (std::vector<uint64_t>{1, 0, kYCbCr8, 2, 1, 6, 6, 6, 123456789, 123456789, 4711, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(std::vector<uint8_t>(image->GetData(), image->GetData() + 6),
              (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(dynamic_cast<Pellix::Buffer*>(image)->GetBufferHandle(), nullptr);
    EXPECT_EQ(ProducerCalls(), 0u);
    ImageFactory::Destroy(image);
}

// Random images of 1, 3 and 4 channels and the limit cases of each operation
// decode to exactly the pixels the test encoded.
TEST_F(Decompression, RoundTripsThroughTheTestsEncodersAreExact) {
    std::mt19937 rng(20261217);
    struct Image {
        std::string name;
        uint32_t width, height;
        uint8_t channels;
        std::vector<uint8_t> pixels;
    };
    std::vector<Image> images;
    // Few distinct values and small steps, so every operation occurs.
    auto randomImage = [&](uint32_t w, uint32_t h, uint8_t ch) {
        Image im{"random " + std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(ch), w, h, ch, {}};
        std::vector<uint8_t> palette(ch * 12);
        for (uint8_t& p : palette) p = uint8_t(rng());
        std::vector<uint8_t> px(palette.begin(), palette.begin() + ch);
        for (uint32_t i = 0; i < w * h; ++i) {
            switch (rng() % 6) {
                case 0:
                    break;  // repeat
                case 1: {
                    const size_t k = rng() % 12;
                    px.assign(palette.begin() + k * ch, palette.begin() + (k + 1) * ch);
                    break;
                }
                case 2:
                    // Steps of -2 to +1, the DIFF range. The cast wraps, 255 + 1 to 0, and the
                    // encoder takes differences modulo 256 as well, so such a step still counts as
                    // small. With four channels alpha moves too, and a changed alpha rules out
                    // DIFF and LUMA.
                    for (uint8_t& c : px) c = uint8_t(c + int(rng() % 4) - 2);
                    break;
                case 3:
                    for (uint8_t& c : px) c = uint8_t(c + int(rng() % 64) - 32);
                    break;
                case 4:
                    for (uint8_t& c : px) c = uint8_t(rng());
                    break;
                default:
                    px.assign(palette.begin(), palette.begin() + ch);
                    break;
            }
            if (ch >= 3 && rng() % 4 == 0) px[1] = uint8_t(px[0] + rng() % 16 - 8);
            im.pixels.insert(im.pixels.end(), px.begin(), px.end());
        }
        images.push_back(std::move(im));
    };
    for (uint8_t ch : {1, 3, 4}) {
        for (int k = 0; k < 6; ++k) randomImage(1 + rng() % 257, 1 + rng() % 129, ch);
        randomImage(257, 129, ch);
        randomImage(1, 1, ch);
    }
    // Runs of 62, 63 and 64 around the limits of the run tags, of the start pixel too.
    for (uint8_t ch : {1, 3, 4}) {
        for (uint32_t run : {62u, 63u, 64u, 65u, 126u}) {
            Image im{"run " + std::to_string(run) + "x" + std::to_string(ch), run + 2, 1, ch, {}};
            // The encoders start from black with alpha 255, or from 0 in mono, so pixels of that
            // value make a run before any other operation. Colour runs split at 62: 63 becomes 62
            // + 1 and 126 becomes 62 + 62 + 2. Mono runs split at 64: 65 becomes 64 + 1.
            im.pixels.assign(size_t(run) * ch, ch == 4 ? 255 : 0);
            if (ch == 4)
                for (size_t i = 0; i < im.pixels.size(); i += 4) im.pixels[i] = im.pixels[i + 1] = im.pixels[i + 2] = 0;
            for (uint8_t v : {7, 9})
                for (uint8_t c = 0; c < ch; ++c) im.pixels.push_back(v);
            images.push_back(std::move(im));
        }
    }
    // Index hits, DIFF at -2 and +1, LUMA at -32 and +31 (with -8 and +7 for red and blue).
    images.push_back({"colour limits", 9, 1, 3, {100, 100, 100, 98,  98, 98, 99, 99, 99, 59, 67,  74,  97, 98,
                                                 97,  100, 100, 100, 59, 67, 74, 0,  0,  0,  100, 100, 100}});
    // Traced: the first two pixels change alpha and take 0xFF operations. The third is found in
    // the index at (3 + 10 + 21 + 44) % 64 = 14. In the fourth, red goes from 1 to 250, which
    // wraps to -7 with alpha unchanged, so LUMA carries it.
    images.push_back({"alpha changes", 4, 1, 4, {1, 2, 3, 4, 1, 2, 3, 5, 1, 2, 3, 4, 250, 2, 3, 4}});
    // Mono deltas at -8 and +7, literals, runs.
    images.push_back({"mono limits", 11, 1, 1, {248, 255, 247, 254, 254, 100, 7, 8, 9, 9, 9}});

    for (const Image& im : images) {
        const std::vector<uint8_t> stream = im.channels == 1 ? EncodeQoiMono(im.pixels, im.width, im.height)
                                                             : EncodeQoi(im.pixels, im.width, im.height, im.channels);
        const Decoded d = Decompress(stream, im.channels == 1 ? kQoiMono8 : kQoiRgb8);
        EXPECT_EQ(d.message, "") << im.name;
        EXPECT_EQ(d.pixels == im.pixels, true) << im.name;
        EXPECT_EQ(d.width, im.width) << im.name;
        EXPECT_EQ(d.height, im.height) << im.name;
        // Four-channel images are reported as kRgb8 too, so the format alone does not tell the
        // bytes per pixel.
        EXPECT_EQ(d.format, im.channels == 1 ? kMono8 : kRgb8) << im.name;
    }
}

// Raw RGB and RGBA images that ffmpeg encodes as QOI decode to exactly those bytes.
TEST_F(Decompression, FramesThatFfmpegEncodesDecodeExactly) {
    ScopedWorkDir dir;
    std::mt19937 rng(42);
    for (const char* pixFmt : {"rgb24", "rgba"}) {
        const uint8_t channels = std::string(pixFmt) == "rgb24" ? 3 : 4;
        const uint32_t width = 97, height = 61;
        std::vector<uint8_t> raw(size_t(width) * height * channels);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (uint8_t c = 0; c < channels; ++c)
                    // gradients (DIFF, LUMA), flat bands (RUN, INDEX) and noise (RGB, RGBA)
                    raw[(size_t(y) * width + x) * channels + c] = y < 20   ? uint8_t(x * (c + 1) + y)
                                                                  : y < 40 ? uint8_t((x / 16) * 40 + c)
                                                                           : uint8_t(rng());
        { std::ofstream("in.raw", std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), raw.size()); }
        // Raw video has no header, so ffmpeg must be told the pixel format and size, and -y lets
        // the second round replace the first round's out.qoi. The temporary stream above closes at
        // the end of its statement, so in.raw is complete before ffmpeg starts.
        const std::string command = std::string("ffmpeg -loglevel error -y -f rawvideo -pix_fmt ") + pixFmt + " -s " +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    " -i in.raw -c:v qoi -f image2 out.qoi";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in("out.qoi", std::ios::binary);
        // The extra parentheses keep this line from being read as a function declaration.
        const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Decoded d = Decompress(stream, kQoiRgb8);
        EXPECT_EQ(d.message, "") << pixFmt;
        EXPECT_EQ(d.pixels == raw, true) << pixFmt;
    }
}

}  // namespace
