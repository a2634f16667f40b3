#include "app/shell/viewers/profiled_image.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <QDebug>
#include <QString>

#include "app/store/beam_data_model.h"

namespace mirstad_sdk {

namespace {

using Index = BeamDataModel::DataIndex;

constexpr double kDegreesPerRadian = 57.295779513;

cv::Point2d CentredValue(const MetaImage& meta, Index x, Index y) {
    return CentredToPicture(meta.data.at(x), meta.data.at(y), meta.frame.size());
}

std::vector<cv::Point2d> AxisToPicture(const std::vector<cv::Point2d>& axis, cv::Size size) {
    std::vector<cv::Point2d> points;
    points.reserve(axis.size());
    for (const cv::Point2d& p : axis) points.push_back(CentredToPicture(p.x, p.y, size));
    return points;
}

// Direction angle from the centroid of the axis end point lower in the picture.
double AxisAngle(const std::vector<cv::Point2d>& axis, const cv::Point2d& centroid) {
    if (axis.empty()) return 0.0;
    cv::Point2d lower = axis.front();
    for (const cv::Point2d& p : axis)
        if (p.y > lower.y) lower = p;
    return std::fabs(std::atan(std::fabs(lower.y - centroid.y) / std::fabs(lower.x - centroid.x)));
}

}  // namespace

float ProfiledPixelScale(bool realMetric, double pixelScale, double physicalPixelSizeUm) {
    return realMetric ? static_cast<float>(pixelScale * physicalPixelSizeUm) : 1.0f;
}

cv::Point2d CentredToPicture(double x, double y, cv::Size size) {
    return {size.width / 2.0 + x, size.height - y - size.height / 2.0};
}

cv::Point2d TargetToPicture(const MetaImage& meta) {
    const double x = meta.data.at(BeamDataModel::INDEX_TARGET_POSITION_X);
    const double y = meta.data.at(BeamDataModel::INDEX_TARGET_POSITION_Y);
    // Only a record with a beam has its positions centred.
    return meta.beamFound ? CentredToPicture(x, y, meta.frame.size()) : cv::Point2d(x, y);
}

cv::Point RoundedPicturePoint(const cv::Point2d& p) {
    constexpr double kLimit = 1 << 24;
    const auto usable = [](double v) { return std::fabs(v) < kLimit; };  // false for NaN too
    if (!usable(p.x) || !usable(p.y)) return {-1, -1};
    return {static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y))};
}

cv::RotatedRect DiameterEllipse(const MetaImage& meta, int diameterType, const std::vector<cv::Point2d>& majorAxis,
                                const std::vector<cv::Point2d>& minorAxis, const cv::Point2d& centroid,
                                cv::Point2f centre, float sx, float sy) {
    Index majorIndex = BeamDataModel::INDEX_D4SIG_MAJOR, minorIndex = BeamDataModel::INDEX_D4SIG_MINOR;
    if (diameterType == DIAMETER_FWHM) {
        majorIndex = BeamDataModel::INDEX_FWHM_MAJOR;
        minorIndex = BeamDataModel::INDEX_FWHM_MINOR;
    } else if (diameterType == DIAMETER_1E2) {
        majorIndex = BeamDataModel::INDEX_1E2_MAJOR;
        minorIndex = BeamDataModel::INDEX_1E2_MINOR;
    }
    const double major = meta.data.at(majorIndex);
    const double minor = meta.data.at(minorIndex);
    const double theta = meta.data.at(BeamDataModel::INDEX_ELLIPSE);
    const double aMajor = AxisAngle(majorAxis, centroid);
    const double aMinor = AxisAngle(minorAxis, centroid);
    const bool swapped = std::fabs(aMajor - theta) > std::fabs(aMinor - theta);
    const cv::Size2f widths =
        swapped ? cv::Size2f(float(minor * sx), float(major * sy)) : cv::Size2f(float(major * sx), float(minor * sy));
    return {centre, widths, float(-theta * kDegreesPerRadian)};
}

cv::RotatedRect ProfiledEllipse(const MetaImage& meta, int diameterType) {
    const cv::Size size = meta.frame.size();
    const cv::Point2d centroid = CentredValue(meta, BeamDataModel::INDEX_CENTROID_X, BeamDataModel::INDEX_CENTROID_Y);
    return DiameterEllipse(meta, diameterType, AxisToPicture(meta.majorAxis, size), AxisToPicture(meta.minorAxis, size),
                           centroid, cv::Point2f(float(centroid.x), float(centroid.y)), 1.0f, 1.0f);
}

void RenderProfiledImage(const MetaImage& meta, const ImagingOptions& options, float pixelScale, cv::Mat& out) {
    try {
        // One decorator per thread, for its working memory (the bands' rows)
        // and its timings of the two ways of drawing: made anew for every
        // picture, the bands' rows were faulted in every time and the threads
        // taken first every time. It starts each picture as a new one would:
        // its ruler is worked out again; everything else it keeps is keyed
        // by what it depends on.
        thread_local ImageDecorator decorator;
        decorator.scale.reset();
        const cv::Size size = meta.frame.size();
        const cv::Point centroid =
            RoundedPicturePoint(CentredValue(meta, BeamDataModel::INDEX_CENTROID_X, BeamDataModel::INDEX_CENTROID_Y));
        const cv::Point peak =
            RoundedPicturePoint(CentredValue(meta, BeamDataModel::INDEX_PEAK_X, BeamDataModel::INDEX_PEAK_Y));
        const cv::Point target = RoundedPicturePoint(TargetToPicture(meta));
        const cv::Point rulerOrigin(size.width / 2, size.height / 2);
        // Without a beam only the target, the ruler and the unit label.
        const bool found = meta.beamFound;
        const bool diameter = options.diameterVisible && found;
        const cv::RotatedRect ellipse = diameter ? ProfiledEllipse(meta, options.diameterTypeIndex) : cv::RotatedRect();
        // An 8-bit frame is coloured by the decorator as it draws the
        // overlays, in the same parallel loop (or on this thread alone, as
        // the drawing goes): one loop to wait for, not two. Any other frame
        // goes to the decorator as it is, which refuses it.
        const int code = ToColormapCode(options.colormapIndex);
        const bool colouredAsDrawn = !meta.frame.empty() && meta.frame.type() == CV_8UC1;
        std::array<std::uint32_t, 256> words{};
        if (colouredAsDrawn) {
            out.create(size, CV_8UC3);
            const cv::Mat& table = decorator.ColourTable(code, options.highlightIntensityLimitsVisible);
            words = ColourWords(table, 0);
            decorator.colourRows = [&meta, &out, &words, &table](cv::Range rows) {
                MapRowsThroughTable(meta.frame, out, words, table, rows);
            };
        }
        decorator.Process(colouredAsDrawn ? cv::Mat() : meta.frame, out, code, options.centroidVisible && found,
                          options.peakVisible && found, options.ipVisible, options.intensityVisible && found,
                          options.pixelUnitVisible, diameter, options.highlightIntensityLimitsVisible, centroid, peak,
                          target, rulerOrigin, 1.0f, pixelScale, ellipse, options.diameterTypeIndex,
                          AxisToPicture(meta.majorAxis, size), AxisToPicture(meta.minorAxis, size),
                          meta.verticalProfile, meta.horizontalProfile);
    } catch (const cv::Exception& e) {
        qDebug().noquote() << QStringLiteral("cv::Exception:") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("std::exception:") + QString::fromUtf8(e.what());
    }
}

}  // namespace mirstad_sdk
