#include <cmath>
#include <vector>

#include "app/analysis/noise_filters.h"

namespace mirstad_sdk {

namespace {

constexpr double kCutoffShare = 0.7;  // of half the smaller frame side
constexpr double kOrder = 15.0;

// The fast DFT size at or above n, made even so that the quadrant exchange
// covers the whole spectrum and the result keeps the frame's size.
int EvenDftSize(int n) {
  int size = cv::getOptimalDFTSize(n);
  while (size % 2 != 0) size = cv::getOptimalDFTSize(size + 1);
  return size;
}

cv::Mat LowpassFilter(cv::Size spectrumSize, int rows, int cols) {
  cv::Mat h(spectrumSize, CV_32F);
  const int halfRows = spectrumSize.height / 2;
  const int halfCols = spectrumSize.width / 2;
  const float d0 = static_cast<float>(std::floor(std::min(rows, cols) / 2) * kCutoffShare);
  for (int i = 0; i < h.rows; ++i) {
    float* out = h.ptr<float>(i);
    const int y = i - halfRows;
    for (int j = 0; j < h.cols; ++j) {
      const int x = j - halfCols;
      const float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
      const float ratio = r / d0;
      out[j] = static_cast<float>(1.0 / (std::pow(static_cast<double>(ratio), kOrder) + 1.0));
    }
  }
  return h;
}

}  // namespace

void ShiftSpectrumQuadrants(cv::Mat& s) {
  s = s(cv::Rect(0, 0, s.cols & -2, s.rows & -2));
  const int cx = s.cols / 2;
  const int cy = s.rows / 2;
  cv::Mat q0(s, cv::Rect(0, 0, cx, cy));
  cv::Mat q1(s, cv::Rect(cx, 0, cx, cy));
  cv::Mat q2(s, cv::Rect(0, cy, cx, cy));
  cv::Mat q3(s, cv::Rect(cx, cy, cx, cy));
  cv::Mat tmp;
  q0.copyTo(tmp);
  q3.copyTo(q0);
  tmp.copyTo(q3);
  q1.copyTo(tmp);
  q2.copyTo(q1);
  tmp.copyTo(q2);
}

cv::Mat FftLowpass(const cv::Mat& img) {
  if (!(img.type() == CV_8UC1 || img.type() == CV_16UC1)) {
    cv::error(cv::Error::StsAssert, "img.type() == CV_8UC1 || img.type() == CV_16UC1", "FftLowpass",
              __FILE__, __LINE__);
  }
  const int m = EvenDftSize(img.rows);
  const int n = EvenDftSize(img.cols);
  cv::Mat padded;
  cv::copyMakeBorder(img, padded, 0, m - img.rows, 0, n - img.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));

  cv::Mat planes[] = {cv::Mat(), cv::Mat::zeros(padded.size(), CV_32F)};
  padded.convertTo(planes[0], CV_32F);
  cv::Mat spectrum;
  cv::merge(planes, 2, spectrum);
  cv::dft(spectrum, spectrum, 0);

  ShiftSpectrumQuadrants(spectrum);
  const cv::Mat h = LowpassFilter(spectrum.size(), img.rows, img.cols);
  cv::Mat filterPlanes[] = {h, h};
  cv::Mat filter;
  cv::merge(filterPlanes, 2, filter);
  cv::mulSpectrums(spectrum, filter, spectrum, 0, false);
  ShiftSpectrumQuadrants(spectrum);
  cv::idft(spectrum, spectrum, cv::DFT_SCALE);

  cv::Mat parts[2];
  cv::split(spectrum, parts);
  cv::Mat magnitude;
  cv::magnitude(parts[0], parts[1], magnitude);

  cv::Mat converted;
  magnitude.convertTo(converted, img.depth());
  cv::Mat result = converted(cv::Rect(0, 0, img.cols, img.rows)).clone();

  double largest = 0.0;
  cv::minMaxLoc(img, nullptr, &largest);
  cv::normalize(result, result, 0.0, largest, cv::NORM_MINMAX);
  return result;
}

}  // namespace mirstad_sdk
