/*
 * Turns 16-bit pixels into ready-made 32-bit colour words by scaling, optional two-by-two
 * averaging and table lookup, a row at a time. The constructor settles once whether SSE2
 * arithmetic or a 65536-entry table does the scaling, and the row functions only read that choice,
 * so threads can share one object. Begin checks the inputs and allocates the destination, and must
 * come before Rows, which checks nothing. Colour runs Begin once and then spreads Rows over
 * parallel bands.
 */
#include "app/shell/viewers/sixteen_bit_colouring.h"

#include <cstring>

#include <emmintrin.h>

#include "app/shell/viewers/colormaps.h"

namespace mirstad_sdk {

namespace {

// Eight 16-bit values made 8-bit, in 16-bit lanes: as convertTo computes
// them, the product in single precision rounded half to even (the default
// rounding of the conversion instruction), at most 255.
__m128i EightBit(const std::uint16_t* p, __m128 scale) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero widens the lanes unsigned, so values from 32768 up stay positive.
    // With scale 1/16, 40 gives 2.5 and rounds to 2, while 4095 gives 255.94, rounds to 256 and is
    // capped at 255.
    const __m128 low = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero)), scale);
    const __m128 high = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero)), scale);
    return _mm_min_epi16(_mm_packs_epi32(_mm_cvtps_epi32(low), _mm_cvtps_epi32(high)), _mm_set1_epi16(255));
}

// Looks up the eight 16-bit lanes of `values` (each 0..255).
void Store(__m128i values, std::uint32_t* __restrict out, const std::uint32_t* __restrict words) {
    alignas(16) std::uint16_t v[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), values);
    for (int k = 0; k < 8; ++k) out[k] = words[v[k]];
}

}  // namespace

SixteenBitColouring::SixteenBitColouring(double scale) : scale_(static_cast<float>(scale)) {
    cv::Mat values(1, 65536, CV_16UC1), eight;
    for (int v = 0; v < 65536; ++v) values.at<std::uint16_t>(v) = static_cast<std::uint16_t>(v);
    values.convertTo(eight, CV_8U, scale);
    std::memcpy(eightBit_.data(), eight.data, eightBit_.size());
    // The vector arithmetic is used only where it gives convertTo's value for
    // every 16-bit value.
    const __m128 factor = _mm_set1_ps(scale_);
    vectors_ = true;
    // Stops at the first block that differs. EightBit has no lower bound, so a scale that makes
    // negative lanes fails here and never reaches the lookup in Store as an index.
    for (int v = 0; v < 65536 && vectors_; v += 8) {
        alignas(16) std::uint16_t made[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(made), EightBit(values.ptr<std::uint16_t>() + v, factor));
        for (int k = 0; k < 8; ++k) vectors_ = vectors_ && made[k] == eightBit_[static_cast<std::size_t>(v + k)];
    }
}

void SixteenBitColouring::ColourRow(const std::uint16_t* in, std::uint32_t* out, int cols,
                                    const std::uint32_t* words) const {
    int x = 0;
    if (vectors_) {
        const __m128 factor = _mm_set1_ps(scale_);
        for (; x + 8 <= cols; x += 8) Store(EightBit(in + x, factor), out + x, words);
    }
    // Finishes the last cols % 8 pixels, or the whole row when vectors_ is false; for 21 columns
    // the vector loop does 0 to 15 and this one 16 to 20.
    for (; x < cols; ++x) out[x] = words[eightBit_[in[x]]];
}

void SixteenBitColouring::ColourHalvedRow(const std::uint16_t* top, const std::uint16_t* bottom, std::uint32_t* out,
                                          int cols, const std::uint32_t* words) const {
    int x = 0;
    if (vectors_) {
        const __m128 factor = _mm_set1_ps(scale_);
        const __m128i ones = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
        for (; x + 8 <= cols; x += 8) {
            // Column sums of the block rows, then the pairs of columns added.
            const __m128i left = _mm_add_epi16(EightBit(top + 2 * x, factor), EightBit(bottom + 2 * x, factor));
            const __m128i right =
                _mm_add_epi16(EightBit(top + 2 * x + 8, factor), EightBit(bottom + 2 * x + 8, factor));
            // Multiplying by one and adding neighbours gives the four-pixel sums, at most 4 * 255
            // = 1020, so the signed pack cannot saturate.
            const __m128i sums = _mm_packs_epi32(_mm_madd_epi16(left, ones), _mm_madd_epi16(right, ones));
            Store(_mm_srli_epi16(_mm_add_epi16(sums, two), 2), out + x, words);
        }
    }
    for (; x < cols; ++x) {
        const unsigned sum =
            eightBit_[top[2 * x]] + eightBit_[top[2 * x + 1]] + eightBit_[bottom[2 * x]] + eightBit_[bottom[2 * x + 1]];
        // Adding 2 before the shift rounds halves up: a sum of 42 (mean 10.5) gives 44 >> 2 = 11.
        // The largest sum gives 1022 >> 2 = 255, still inside `words`.
        out[x] = words[(sum + 2) >> 2];
    }
}

std::array<std::uint32_t, 256> SixteenBitColouring::Begin(const cv::Mat& part, bool halve, const cv::Mat& table,
                                                          cv::Mat& destination) const {
    CV_Assert(part.type() == CV_16UC1);
    CV_Assert(table.type() == CV_8UC3 && table.total() == 256 && table.isContinuous());
    CV_Assert(!halve || (part.rows % 2 == 0 && part.cols % 2 == 0));
    destination.create(halve ? cv::Size(part.cols / 2, part.rows / 2) : part.size(), CV_8UC4);
    return ColourWords(table, 255);
}

void SixteenBitColouring::Rows(const cv::Mat& part, bool halve, const std::array<std::uint32_t, 256>& words,
                               cv::Mat& destination, cv::Range rows) const {
    const int width = destination.cols;
    // `rows` counts destination rows; when halving, row 3 reads part rows 6 and 7.
    for (int y = rows.start; y < rows.end; ++y) {
        auto* out = destination.ptr<std::uint32_t>(y);
        if (halve)
            ColourHalvedRow(part.ptr<std::uint16_t>(2 * y), part.ptr<std::uint16_t>(2 * y + 1), out, width,
                            words.data());
        else
            ColourRow(part.ptr<std::uint16_t>(y), out, width, words.data());
    }
}

void SixteenBitColouring::Colour(const cv::Mat& part, bool halve, const cv::Mat& table, cv::Mat& destination) const {
    const std::array<std::uint32_t, 256> words = Begin(part, halve, table, destination);
    // Returns only when the bands are finished, so the locals captured by reference outlive their
    // use.
    cv::parallel_for_(
        cv::Range(0, destination.rows), [&](const cv::Range& rows) { Rows(part, halve, words, destination, rows); },
        RowStripes(destination.rows));
}

}  // namespace mirstad_sdk
