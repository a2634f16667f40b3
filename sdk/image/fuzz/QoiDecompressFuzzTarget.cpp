// Fuzz target: arbitrary bytes as a compressed camera frame, decompressed once as
// a QOI_Mono8 and once as a QOI_RGB8 image. Every input must decode or be refused
// with a GenICam exception, reading only the frame's bytes (held in an allocation
// of their exact size) and leaving nothing allocated. Headers of more than 2^16
// pixels are passed over: a few bytes may rightly claim a frame of gigabytes, which
// would measure the allocator, not the decoders (the tests cover the size limit).

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>

#include <cstddef>
#include <cstdint>

#include "sdk/image/SdkInitialized.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool opened = (Pellix::SetSdkInitialized(), true);
    (void)opened;
    if (size == 0) return 0;
    if (size >= 12) {
        auto word = [&](size_t at) {
            return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
        };
        if (word(4) * word(8) > (uint64_t(1) << 16)) return 0;
    }
    for (const uint64_t format : {uint64_t(0x81080A00), uint64_t(0x82180A01)}) {
        Pellix::ICompressedImage* compressed = Pellix::ImageFactory::CreateCompressedImage(data, size, format);
        try {
            Pellix::IImage* image = Pellix::ImageFactory::DecompressImage(compressed);
            // Every byte of the image is defined.
            volatile uint8_t sum = 0;
            for (uint64_t i = 0; i < image->GetDataSize(); ++i) sum = sum + image->GetData()[i];
            Pellix::ImageFactory::Destroy(image);
        } catch (const GenICam::GenericException&) {
        }
        Pellix::ImageFactory::DestroyCompressedImage(compressed);
    }
    return 0;
}
