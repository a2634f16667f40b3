// Colouring of an 8-bit beam picture and the measurement overlays drawn on it:
// the two intensity profiles, the peak crosshair, the centroid axes, the
// diameter ellipse with its label, the target crosshair, a ruler counted in
// image pixels (or micrometres) and the unit label.
//
// Every point handed in is a picture pixel: x to the right, y downwards, origin
// at the top-left corner. A picture pixel is `scale` image pixels wide; at a
// scale of 1 or less everything is drawn opaque on the destination, above 1 the
// lines are blended at 60 % over the image.
//
// Threads: a decorator is a value owned by one user and not shared during a
// call (Process writes its points, scale and ruler settings).
// Failures: a cv::Exception inside Process is logged at debug level and Process
// returns normally; the destination keeps what was drawn so far. Other errors
// pass to the caller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/shell/viewers/faster_way.h"
#include "app/shell/viewers/stroke_painter.h"

namespace mirstad_sdk {

// The diameter definitions an ellipse can show (the beam image viewer's values).
enum DiameterType {
    DIAMETER_D4SIG = 0,
    DIAMETER_FWHM = 1,
    DIAMETER_1E2 = 2,
    DIAMETER_D86 = 3,
    DIAMETER_CUSTOM_PERCENTAGE = 4,
};

class ImageDecorator {
public:
    // Palette, blue, green, red, alpha.
    cv::Scalar targetColor{236, 240, 241, 0};
    cv::Scalar axisColor{51, 46, 220, 0};
    // Magenta: the peak's crosshair and "PEAK" read on the map's black and
    // blue as well as on its reds.
    cv::Scalar peakColor{255, 80, 255, 0};
    cv::Scalar profileColor{4, 180, 230, 0};
    cv::Scalar labelColor{236, 240, 241, 0};
    int lineType = 16;      // cv::LINE_AA, anti-aliased
    int textLineType = 16;  // cv::LINE_AA
    // Of the destination: 3 (blue, green, red) or 4, a fourth byte of 255
    // after them that the overlays leave as it is.
    int channels = 3;

    // The colouring of the next call with an empty source (see Process).
    std::function<void(cv::Range rows)> colourRows;

    // Points of the current call, picture pixels.
    cv::Point centroidPoint{0, 0};
    cv::Point peakPoint{0, 0};
    cv::Point targetPoint{0, 0};

    // Picture pixels per image pixel of the previous call; the ruler settings
    // below belong to it and are computed again only when it changes.
    std::optional<float> scale;
    int majorTickEvery = 5;
    int textThickness = 1;
    int rulerUnitX = 0;    // image pixels between two ticks
    float rulerStepX = 0;  // picture pixels between two ticks
    int rulerMinorTickX = 0;
    int rulerMajorTickX = 0;
    int rulerUnitY = 0;
    float rulerStepY = 0;
    int rulerMinorTickY = 0;
    int rulerMajorTickY = 0;

    // Colours `source` (CV_8UC1) into `destination` (of its size, `channels`) with
    // `colormapCode` and draws the chosen overlays; an empty `source` leaves
    // the colouring out, `destination` holding the picture coloured already
    // (through ColourTable, `channels` bytes a pixel). A centroid or peak with a
    // negative coordinate is absent; an ellipse with a width or height of 0 is
    // not drawn; an axis is drawn only from exactly two points. `rowProfile`
    // holds one value in 0..1 per image row, `columnProfile` one per image
    // column; either may be empty.
    //
    // With an empty `source` and `colourRows` set, `destination` need only be
    // of its size and type: the call colours it by calling colourRows with row
    // ranges that together cover it, each before anything is drawn on those
    // rows, on OpenCV's threads (several at once), then empties colourRows.
    // colourRows runs no parallel loop of its own (a thread of the call may
    // wait for the one running it).
    void Process(const cv::Mat& source, cv::Mat& destination, int colormapCode, bool drawCentroid, bool drawPeak,
                 bool drawTarget, bool drawProfiles, bool drawRuler, bool drawDiameter, bool highlightLimits,
                 cv::Point centroid, cv::Point peak, cv::Point target, cv::Point rulerOrigin, float scale,
                 float pixelScale, const cv::RotatedRect& ellipse, int diameterType,
                 const std::vector<cv::Point2d>& majorAxis, const std::vector<cv::Point2d>& minorAxis,
                 std::span<const double> rowProfile, std::span<const double> columnProfile);

    // Ruler units, steps and tick lengths for a picture of width x height at the
    // stored `scale` (which must hold a value).
    void UpdateRulerSettings(int width, int height);

    enum class RulerAxis { Horizontal, Vertical };
    // One direction of one ruler: forwards is to the right or downwards.
    void DrawRulerTicks(cv::Mat& picture, RulerAxis axis, bool forwards, cv::Point origin, float pixelScale,
                        double fontScale);

    // A dashed line over the 8-connected pixels from `from` to `to`, clipped to
    // the picture: dashes and gaps of `dashLength` pixels, starting with a dash;
    // a remainder shorter than a dash stays empty. Nothing for dashLength < 1.
    static void DrawDashedLine(cv::Mat& picture, cv::Point from, cv::Point to, int dashLength, const cv::Scalar& colour,
                               int thickness, int lineType);
    // The dashes DrawDashedLine draws on a picture of `size`, appended to
    // `dashes` in its order.
    static void DashesOf(cv::Size size, cv::Point from, cv::Point to, int dashLength,
                         std::vector<std::pair<cv::Point, cv::Point>>& dashes);

    // Draws `lines` one after another as cv::line would, in row bands on
    // OpenCV's threads (DrawStrokes): the same pixels at any thread count.
    void DrawLines(cv::Mat& picture, const std::vector<std::pair<cv::Point, cv::Point>>& lines,
                   const cv::Scalar& colour, int thickness, int lineType);

    // Replaces p and q by the points where the infinite line through them enters
    // and leaves the rectangle 0 <= x < width, 0 <= y < height. Returns false,
    // leaving p and q as they were, when the line misses the rectangle (or a
    // point is not finite); the results are then always inside it.
    static bool ExtendLineToImage(int width, int height, cv::Point2d& p, cv::Point2d& q);

    // Font scale of every text for a destination `width` pixels wide.
    static double FontScale(int width);
    // Line thickness for a destination of `size`.
    static int LineThickness(cv::Size size);
    // A ruler label: one decimal when the tenths digit is not 0, else none.
    static std::string RulerLabel(float value);
    // Where a ruler label of `text` for the tick at `at` goes on a picture of
    // width x height: the box it covers (its baseline origin is the box's
    // bottom left), or an empty box when it is left out. A horizontal label
    // is centred over its tick above the long ticks and kept inside the
    // picture; a vertical one ends left of the long ticks, centred on its
    // tick, kept inside the picture, and left out in the bottom row of the
    // horizontal labels, so the two never meet in the corner.
    cv::Rect RulerLabelBox(const std::string& text, RulerAxis axis, int at, int width, int height,
                           double fontScale) const;
    // The diameter label of a DiameterType; the types without a label of their
    // own are drawn with the D4sigma widths and so are labelled as those.
    static const char* DiameterLabel(int diameterType);

    // The colour table of `colormapCode` (256 x 1, CV_8UC3), with the limits
    // highlighted in it when asked: one look-up per pixel colours the picture.
    // Kept until a call with other arguments.
    const cv::Mat& ColourTable(int colormapCode, bool highlightLimits);

private:
    cv::Mat table_;
    int tableCode_ = 0;
    bool tableHighlights_ = false;

    using Stroke = StrokePainter::Stroke;
    static Stroke LineStroke(cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness, int lineType);
    // putText of `words` at `org` with the text settings.
    Stroke TextStroke(std::string words, cv::Point org, double fontScale, const cv::Scalar& colour) const;
    // The rows of an ellipse outline; `draw` is the caller's.
    static Stroke EllipseStroke(const cv::RotatedRect& ellipse, int thickness);
    // The ruler's ticks and labels of one direction as strokes on a picture of
    // width x height.
    void RulerTicks(std::vector<Stroke>& strokes, int width, int height, RulerAxis axis, bool forwards,
                    cv::Point origin, float pixelScale, double fontScale) const;
    // Draws `strokes` with the painter, colouring the picture as it goes when
    // a colouring is pending (Process's colourRows).
    void DrawStrokes(cv::Mat& picture, const std::vector<Stroke>& strokes);
    // Working memory kept for the next call and not shared with a copy of
    // the decorator (a copy starts without it).
    template <typename T>
    struct Unshared {
        Unshared() = default;
        Unshared(const Unshared&) {}
        Unshared& operator=(const Unshared&) { return *this; }
        Unshared(Unshared&&) = default;
        Unshared& operator=(Unshared&&) = default;
        T value;
    };
    Unshared<cv::Mat> overlay_;  // the overlay blended over a zoomed picture
    std::vector<std::pair<cv::Point, cv::Point>> profileLines_;
    std::vector<std::pair<cv::Point, cv::Point>> dashes_;
    std::vector<Stroke> overlayStrokes_;
    std::vector<Stroke> destinationStrokes_;
    std::vector<Stroke> rulerStrokes_;
    StrokePainter painter_;
    FasterWay colouringWays_;  // the colouring on OpenCV's threads or on the caller's
    // The colouring the next DrawStrokes does as it draws (Process's colourRows).
    std::function<void(cv::Range)> pendingColour_;

    void Decorate(const cv::Mat& source, cv::Mat& destination, int colormapCode, bool drawCentroid, bool drawPeak,
                  bool drawTarget, bool drawProfiles, bool drawRuler, bool drawDiameter, bool highlightLimits,
                  cv::Point rulerOrigin, float pixelScale, const cv::RotatedRect& ellipse, int diameterType,
                  const std::vector<cv::Point2d>& majorAxis, const std::vector<cv::Point2d>& minorAxis,
                  std::span<const double> rowProfile, std::span<const double> columnProfile);
};

}  // namespace mirstad_sdk
