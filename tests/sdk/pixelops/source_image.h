#pragma once
// A factory-style source image over exactly the given bytes, held in an allocation
// of their own size, so that a read past them is a read past the allocation; and
// what an operation on it ends in.

#include <cstdint>
#include <Pellix/ImageFactory.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/image/Image.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace tavric::testing {

struct SourceImage {
    SourceImage(uint64_t pixelFormat, uint64_t width, uint64_t height, const std::vector<uint8_t>& bytes,
                uint64_t frameId = 0)
        : data(new uint8_t[bytes.size() ? bytes.size() : 1]) {
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
        Pellix::ImageValues v;
        v.data = data.get();
        v.length = bytes.size();
        v.width = width;
        v.height = height;
        v.pixelFormat = pixelFormat;
        v.frameId = frameId;
        v.shallow = true;
        image.SetValues(v);
    }
    std::unique_ptr<uint8_t[]> data;
    Pellix::Image image;
};

// The result of an operation: its values and bytes (the image then destroyed), or
// the message of the GenICam exception it raised.
struct OperationResult {
    std::string message;
    std::vector<uint8_t> bytes;
    uint64_t format = 0, width = 0, height = 0, frameId = 0;
};

inline OperationResult ResultOf(const std::function<Pellix::IImage*()>& operation) {
    OperationResult r;
    Pellix::IImage* image = nullptr;
    r.message = MessageOf([&] { image = operation(); });
    if (image) {
        r.bytes.assign(image->GetData(), image->GetData() + image->GetDataSize());
        r.format = image->GetPixelFormat();
        r.width = image->GetWidth();
        r.height = image->GetHeight();
        r.frameId = image->GetFrameId();
        Pellix::ImageFactory::Destroy(image);
    }
    return r;
}

}  // namespace tavric::testing
