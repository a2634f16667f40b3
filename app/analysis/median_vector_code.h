// The vector code of the median filter's small kernels (3 to 9), by instruction
// set: MedianFilter12Bit takes the fastest one the processor runs; tests run
// each one against the reference.
#pragma once

#include <opencv2/core.hpp>

namespace mirstad_sdk::median_detail {

enum class VectorCode { kBaseline, kAvx2, kAvx512 };

// Whether this build runs code on this processor (ThreadSanitizer builds run
// the baseline only).
bool Runs(VectorCode code);

// MedianFilter12Bit with the small kernels on the given vector code; throws
// cv::Exception (StsNotImplemented) for one that does not run here.
void MedianFilter12BitWith(VectorCode code, const cv::Mat& src, cv::Mat& dst, int ksize);

}  // namespace mirstad_sdk::median_detail
