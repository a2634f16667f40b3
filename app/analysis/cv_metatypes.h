// OpenCV value types that cross queued signal connections and QML
// (registered by RegisterQmlTypes under "cv::Mat" and "cv::Point2d").
#pragma once

#include <QMetaType>
#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Point2d)
