// Noise-reduction filters of the beam analysis that OpenCV does not offer in
// the needed form. Both are pure functions of their input.
#pragma once

#include <opencv2/core.hpp>

namespace mirstad_sdk {

// Frequency-domain low-pass (Butterworth-like, exponent 15, cut-off at 0.7 of
// half the smaller frame side). Returns a new image of the input's size and
// type, rescaled to [0, max of input]. Requires CV_8UC1 or CV_16UC1; throws
// cv::Exception (StsAssert) otherwise.
cv::Mat FftLowpass(const cv::Mat& img);

// Exchanges the diagonal quadrants of a spectrum in place (zero frequency to
// the centre and back). An odd width or height loses its last column or row.
void ShiftSpectrumQuadrants(cv::Mat& spectrum);

// Median filter for 16-bit frames holding 12-bit data, any odd ksize >= 3.
// src and dst may be the same matrix. Values are masked to 12 bits. Throws
// cv::Exception (StsAssert) for a type other than CV_16UC1 or a bad ksize.
void MedianFilter12Bit(const cv::Mat& src, cv::Mat& dst, int ksize);

}  // namespace mirstad_sdk
