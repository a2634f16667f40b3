#pragma once
// The scratch buffers of one converter run: the first, second and third in the
// order the converter asks for them, under one ScratchLock that is taken only
// when the run needs scratch at all (and then held until the run ends).

#include <optional>

#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {

class ScratchSequence {
public:
    explicit ScratchSequence(bool needed) {
        if (needed) lock_.emplace();
    }
    // The next buffer with `bytes` bytes (ScratchLock::Grow); only when `needed`.
    uint8_t* Next(uint64_t bytes, ScratchFill fill) { return lock_->Grow(next_++, bytes, fill); }

private:
    std::optional<ScratchLock> lock_;
    int next_ = 0;
};

}  // namespace Pellix::Conversion
