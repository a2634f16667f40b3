#pragma once
// The vector levels this processor runs, for tests that compare each level's
// code against the same reference, and a guard that limits the operations to
// one level while it lives.

#include <string>
#include <vector>

#include "imageprim/vector_code.h"

namespace imageprim::testing {

inline std::vector<VectorCode> RunnableLevels() {
    std::vector<VectorCode> levels;
    for (VectorCode code : {VectorCode::kBaseline, VectorCode::kAvx2, VectorCode::kAvx512})
        if (Runs(code)) levels.push_back(code);
    return levels;
}

inline std::string LevelName(VectorCode code) {
    switch (code) {
        case VectorCode::kBaseline:
            return "baseline";
        case VectorCode::kAvx2:
            return "AVX2";
        case VectorCode::kAvx512:
            return "AVX-512";
    }
    return "?";
}

class LevelLimit {
public:
    explicit LevelLimit(VectorCode widest) { LimitVectorCode(widest); }
    ~LevelLimit() { LimitVectorCode(VectorCode::kAvx512); }
    LevelLimit(const LevelLimit&) = delete;
    LevelLimit& operator=(const LevelLimit&) = delete;
};

}  // namespace imageprim::testing
