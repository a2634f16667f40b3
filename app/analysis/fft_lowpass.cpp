#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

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

// The filter of one spectrum size and frame size, laid out like the
// unshifted spectrum (zero frequency at the top-left) in both channels. Built
// once per size and shared between calls and threads.
std::shared_ptr<const cv::Mat> FilterFor(cv::Size spectrumSize, int rows, int cols);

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

namespace {

std::shared_ptr<const cv::Mat> FilterFor(cv::Size spectrumSize, int rows, int cols) {
    struct Entry {
        cv::Size spectrumSize;
        int rows;
        int cols;
        std::shared_ptr<const cv::Mat> filter;
    };
    constexpr std::size_t kSizesKept = 4;
    static std::mutex mutex;
    static std::vector<Entry> entries;  // guarded by mutex
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Entry& e : entries) {
            if (e.spectrumSize == spectrumSize && e.rows == rows && e.cols == cols) return e.filter;
        }
    }
    cv::Mat h = LowpassFilter(spectrumSize, rows, cols);
    ShiftSpectrumQuadrants(h);  // an even size: the exchange is its own inverse
    cv::Mat planes[] = {h, h};
    auto filter = std::make_shared<cv::Mat>();
    cv::merge(planes, 2, *filter);
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.size() >= kSizesKept) entries.erase(entries.begin());
    entries.push_back({spectrumSize, rows, cols, filter});
    return filter;
}

}  // namespace

cv::Mat FftLowpass(const cv::Mat& img) {
    if (!(img.type() == CV_8UC1 || img.type() == CV_16UC1)) {
        cv::error(cv::Error::StsAssert, "img.type() == CV_8UC1 || img.type() == CV_16UC1", "FftLowpass", __FILE__,
                  __LINE__);
    }
    const int m = EvenDftSize(img.rows);
    const int n = EvenDftSize(img.cols);
    const std::shared_ptr<const cv::Mat> filter = FilterFor(cv::Size(n, m), img.rows, img.cols);

    // Work buffers of the calling thread, kept from call to call: a fresh
    // spectrum of a full frame costs more in page faults than its transform.
    struct Workspace {
        cv::Mat padded, spectrum, filtered, magnitude;
    };
    thread_local Workspace w;

    // The frame as the real part, padded with 0 at the bottom and on the right.
    cv::Mat& padded = w.padded;
    padded.create(m, n, CV_32F);
    padded.setTo(0);
    img.convertTo(padded(cv::Rect(0, 0, img.cols, img.rows)), CV_32F);

    // A real frame has a conjugate-symmetric spectrum, and the filter, real and
    // symmetric about the zero frequency, keeps it so: the filtered image is
    // real, and the real transforms give it at half the cost of complex ones.
    // Filtering with H in both channels of a complex product, as the filter is
    // defined, multiplies the spectrum by H (1 + i), whose magnitude is sqrt(2) H.
    cv::dft(padded, w.spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::multiply(w.spectrum, *filter, w.spectrum);
    cv::idft(w.spectrum, w.filtered, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);

    w.magnitude.create(img.rows, img.cols, CV_32F);
    cv::absdiff(w.filtered(cv::Rect(0, 0, img.cols, img.rows)), cv::Scalar::all(0), w.magnitude);
    cv::Mat result;
    w.magnitude.convertTo(result, img.depth(), std::sqrt(2.0));

    double largest = 0.0;
    cv::minMaxLoc(img, nullptr, &largest);
    cv::normalize(result, result, 0.0, largest, cv::NORM_MINMAX);
    return result;
}

}  // namespace mirstad_sdk
