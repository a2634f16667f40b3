/*
 * Runs one image conversion at a time, from validation to the written destination pixels. convert
 * takes the lock, starts the engine and checks the source's size and buffer before choosing a
 * road, so the roads rely on those checks. FindDirectConverter picks one of two tables by source
 * code and reports a missing pair, which sends convert through a temporary BGRa8 image. The
 * atomics hold the engine state and the test hooks, which can be used without the lock.
 */
#include "sdk/convert/ConvertEntry.h"

#include <imageprim/status.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/convert/ConversionError.h"
#include "sdk/convert/ConversionMutex.h"
#include "sdk/convert/ConverterMaps.h"
#include "sdk/convert/PixelFormatRoutes.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix::Conversion {

namespace {

constexpr const char* kFunction = "convert";
// Below this many pixels the BGRa8 image's byte count fits 31 bits.
constexpr uint64_t kPixelLimit = uint64_t(1) << 29;

std::atomic<bool> g_engineStarted{false};
std::atomic<uint64_t> g_engineStarts{0};
std::atomic<uint64_t> g_fromRuns{0};
std::atomic<void (*)()> g_probe{nullptr};

void StartEngine() {
    if (g_engineStarted.load()) return;
    // Counted before the attempt, so a failed start counts too.
    g_engineStarts.fetch_add(1);
    if (imageprim::Init() < 0)
        ThrowOwnCheck(ExceptionClass::Runtime, "Error initializing conversion engine", kConversionSource, kFunction,
                      __LINE__);
    // Set only after success, so a failure leaves the flag false and the next conversion tries
    // again.
    g_engineStarted.exchange(true);
}

void FromPixelFormat(IImage* source, uint8_t* bgra, _EBayerAlgorithm algorithm) {
    g_fromRuns.fetch_add(1);
    fromPixelFormat(source, bgra, algorithm);
}

// The last two ranges interleave: even codes count only under 0x010A, odd ones only under 0x010C.
// So 0x010A0054 matches, while 0x010C0054 does not.
bool IsBayerMapSource(uint32_t code) {
    return (code >= 0x01080008 && code <= 0x0108000B) || (code >= 0x0110000C && code <= 0x01100013) ||
           (code >= 0x0110002E && code <= 0x01100031) || (code >= 0x010C0026 && code <= 0x010C002D) ||
           (code >= 0x010A0052 && code <= 0x010A0058 && code % 2 == 0) ||
           (code >= 0x010C0053 && code <= 0x010C0059 && code % 2 == 1);
}

}  // namespace

bool FindDirectConverter(uint32_t source, uint32_t target, const uint8_t* src, uint8_t* dst, uint32_t width,
                         uint32_t height, _EBayerAlgorithm algorithm) {
    const ConverterKey key = MakeConverterKey(source, target);
    if (IsBayerMapSource(source)) {
        const BayerConverterMap& map = BayerConverters();
        const auto it = map.find(key);
        if (it == map.end()) return false;
        it->second(src, dst, width, height, algorithm);
        return true;
    }
    const MonoConverterMap& map = MonoConverters();
    const auto it = map.find(key);
    if (it == map.end()) return false;
    it->second(src, dst, width, height);
    return true;
}

void convert(IImage* source, Image* destination, uint64_t target, _EBayerAlgorithm algorithm) {
    std::lock_guard<std::mutex> lock(ConversionMutex());
    StartEngine();
    const uint64_t width = source->GetWidth(), height = source->GetHeight();
    const uint64_t format = source->GetPixelFormat();
    // Testing each side first keeps the product below 2^58, so it cannot wrap. 32768 x 16384 is
    // exactly 2^29 and is refused.
    if (width >= kPixelLimit || height >= kPixelLimit || width * height >= kPixelLimit)
        ThrowOwnCheck(
            ExceptionClass::InvalidArgument,
            "Image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large to convert",
            kConversionSource, kFunction, __LINE__);
    // An empty result is refused like a short buffer, and is tested first because the comparison
    // dereferences it.
    const std::optional<uint64_t> needed = ExpectedImageLength(width, height, format);
    if (!needed || source->GetBufferSize() < *needed)
        ThrowOwnCheck(ExceptionClass::OutOfRange, "invalid pixel format", kConversionSource, kFunction, __LINE__);
    // Runs with the non-recursive mutex held, so a probe must not call convert.
    if (void (*probe)() = g_probe.load()) probe();
    const uint8_t* src = source->GetData();
    auto* dst = const_cast<uint8_t*>(destination->GetData());
    const uint64_t pixels = width * height;
    if (format == target) {
        // Copies the computed length, not the buffer size, so surplus source bytes stay behind.
        std::memcpy(dst, src, size_t(*needed));
        return;
    }
    if (target == PixelFormatCode::BGRa8) return FromPixelFormat(source, dst, algorithm);
    if (FindDirectConverter(uint32_t(format), uint32_t(target), src, dst, uint32_t(width), uint32_t(height), algorithm))
        return;
    // Left uninitialised, four bytes a pixel: 1920 x 1080 takes 8,294,400. The unique_ptr frees it
    // even when a step below throws.
    const auto bgra = std::make_unique_for_overwrite<uint8_t[]>(size_t(pixels) * 4);
    FromPixelFormat(source, bgra.get(), algorithm);
    toPixelFormat(source, destination, bgra.get(), target);
}

uint64_t EngineStartsForTesting() { return g_engineStarts.load(); }
uint64_t FromPixelFormatRunsForTesting() { return g_fromRuns.load(); }
void SetConversionProbeForTesting(void (*probe)()) { g_probe.store(probe); }

}  // namespace Pellix::Conversion
