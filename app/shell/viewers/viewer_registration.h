// Registration of the painted viewers as QML types.
#pragma once

namespace mirstad_sdk {

// Registers, once per process, the viewers each in a module of its own name,
// version 1.0, in this order: "BeamImageViewer", "BeamCentroidHistoryViewer",
// "BeamErrorGraphViewer", "BeamDataGraphViewer". Safe to call any number of
// times; the application's registration step calls it right after the
// profiler's type and before the data model's.
void RegisterViewerQmlTypes();

}  // namespace mirstad_sdk
