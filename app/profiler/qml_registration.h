// Registration of the application's metatypes and QML types.
#pragma once

namespace mirstad_sdk {

// Registers, once per process, the metatypes "cv::Point2d", "cv::Mat",
// "std::shared_ptr<MetaImage>" (also as "std::shared_ptr<mirstad_sdk::MetaImage>")
// and "EventCondition", and the QML types BeamImageProfiler and BeamDataModel,
// each in a module of its own name, version 1.0, with the types of the hook
// below registered between the two. Safe to call from any thread and any
// number of times.
void RegisterQmlTypes();

// Registrations of the floors above (the painted viewers) that RegisterQmlTypes
// runs between BeamImageProfiler and BeamDataModel. Set it before the first
// RegisterQmlTypes (a profiler's construction runs it); a later hook is never
// run.
void SetQmlTypesHook(void (*hook)());

}  // namespace mirstad_sdk
