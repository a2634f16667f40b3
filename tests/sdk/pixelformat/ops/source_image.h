#pragma once
// A factory-style source image over exactly the given bytes, held in an allocation
// of their own size, so that a read past them is a read past the allocation.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/image/Image.h"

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

}  // namespace tavric::testing
