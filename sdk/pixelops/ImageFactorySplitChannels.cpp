// The image factory's split export: the deinterleaved image cut into one image
// per channel.
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <atomic>
#include <vector>

#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelops/SplitChannelsPlanes.h"

namespace Pellix {

namespace {

std::atomic<PlaneMaker> g_planeMaker{nullptr};

// The deinterleaved image and the planes made so far, destroyed unless handed out.
struct SplitResult {
    IImage* deinterleaved = nullptr;
    std::vector<IImage*> planes;
    ~SplitResult() {
        if (deinterleaved) ImageFactory::Destroy(deinterleaved);
        for (IImage* plane : planes) ImageFactory::Destroy(plane);
    }
};

}  // namespace

PlaneMaker SetPlaneMakerForTesting(PlaneMaker maker) { return g_planeMaker.exchange(maker); }

std::vector<IImage*> ImageFactory::SplitChannels(IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::SplitChannels";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    SplitResult result;
    result.deinterleaved = DeinterleaveChannels(image);
    IImage* d = result.deinterleaved;
    // The source's channels: the factor by which deinterleaving multiplied the height.
    const uint64_t channels = GetNumChannels(image->GetPixelFormat());
    const uint64_t width = d->GetWidth(), height = channels ? d->GetHeight() / channels : 0;
    const uint64_t pixelFormat = d->GetPixelFormat();
    const uint64_t length = height * d->GetBitsPerPixel() * width / 8;
    const PlaneMaker maker = g_planeMaker.load();
    for (uint64_t i = 0; i < channels; ++i) {
        const uint8_t* plane = d->GetData() + i * length;
        result.planes.push_back(maker ? maker(plane, length, width, height, pixelFormat)
                                      : Create(plane, length, width, height, pixelFormat));
    }
    Destroy(d);
    result.deinterleaved = nullptr;
    return std::move(result.planes);
}

}  // namespace Pellix
