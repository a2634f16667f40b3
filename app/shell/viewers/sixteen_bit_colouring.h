// A 16-bit frame part coloured in one pass, four bytes a pixel (blue, green,
// red, 255): each value made 8-bit as convertTo(CV_8U, scale) makes it, at
// half size each two by two block then averaged as cv::resize makes it at
// exactly half (there INTER_LINEAR is the rounded mean of the four), and the
// result looked up in a 256 x 1 CV_8UC3 colour table. The same pixels as
// those three steps one after another, without the two pictures between them.
//
// Threads: Colour may run on several threads at once (it only reads the
// object); it works in row bands on OpenCV's threads, each destination row
// written alone, so the picture is the same at any thread count.
// Failures: cv::Exception for a part that is not CV_16UC1, a table that is not
// 256 entries of CV_8UC3, or (halving) a part of odd rows or columns.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

class SixteenBitColouring {
public:
    // `scale` is the factor of the 16-bit values to 8 bits.
    explicit SixteenBitColouring(double scale);

    // `part` coloured into `destination` (CV_8UC4), at half its size when
    // `halve`, else at its size.
    void Colour(const cv::Mat& part, bool halve, const cv::Mat& table, cv::Mat& destination) const;

    // Colour in steps: Begin makes `destination` of the size and type Colour
    // makes and returns the words of `table` (ColourWords(table, 255)); Rows
    // then colours the rows `rows` of it, on the calling thread. Rows of
    // different ranges may be coloured on different threads at once.
    std::array<std::uint32_t, 256> Begin(const cv::Mat& part, bool halve, const cv::Mat& table,
                                         cv::Mat& destination) const;
    void Rows(const cv::Mat& part, bool halve, const std::array<std::uint32_t, 256>& words, cv::Mat& destination,
              cv::Range rows) const;

private:
    // One destination row from a part row, or from two part rows.
    void ColourRow(const std::uint16_t* in, std::uint32_t* out, int cols, const std::uint32_t* words) const;
    void ColourHalvedRow(const std::uint16_t* top, const std::uint16_t* bottom, std::uint32_t* out, int cols,
                         const std::uint32_t* words) const;

    float scale_;
    // Every 16-bit value made 8-bit, by convertTo itself.
    std::array<std::uint8_t, 65536> eightBit_;
    // Whether the vector code makes every value what convertTo does (checked
    // for all of them); without it, the table above is looked up instead.
    bool vectors_ = false;
};

}  // namespace mirstad_sdk
