// Registration of the application's metatypes and QML types.
#pragma once

namespace mirstad_sdk {

// Registers, once per process, the metatypes "cv::Point2d", "cv::Mat",
// "std::shared_ptr<MetaImage>" (also as "std::shared_ptr<mirstad_sdk::MetaImage>")
// and "EventCondition", and the QML types BeamImageProfiler and BeamDataModel,
// each in a module of its own name, version 1.0. Safe to call from any thread
// and any number of times.
void RegisterQmlTypes();

}  // namespace mirstad_sdk
