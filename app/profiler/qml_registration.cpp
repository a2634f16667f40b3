/*
 * Registers the metatypes and QML types in one fixed sequence behind a once flag, with an optional
 * hook, held in an atomic pointer, called partway through.
 */
#include "app/profiler/qml_registration.h"

#include <QtQml>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/store/beam_data_model.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/analysis/cv_metatypes.h"
#include "app/store/event_condition.h"
#include "app/analysis/meta_image.h"

namespace mirstad_sdk {

namespace {
std::atomic<void (*)()> g_hook{nullptr};
}  // namespace

void SetQmlTypesHook(void (*hook)()) { g_hook = hook; }

void RegisterQmlTypes() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished, so the types are in place
    // whenever this returns. The hook must not call RegisterQmlTypes itself: re-entering the same
    // once flag would deadlock.
    std::call_once(once, [] {
        qRegisterMetaType<cv::Point2d>("cv::Point2d");
        qRegisterMetaType<cv::Mat>("cv::Mat");
        qRegisterMetaType<std::shared_ptr<MetaImage>>("std::shared_ptr<MetaImage>");
        qRegisterMetaType<std::shared_ptr<MetaImage>>("std::shared_ptr<mirstad_sdk::MetaImage>");
        qRegisterMetaType<EventCondition>("EventCondition");

        qmlRegisterType<BeamImageProfiler>("BeamImageProfiler", 1, 0, "BeamImageProfiler");
        // The pointer is read once, so the one tested is the one called.
        if (void (*hook)() = g_hook.load()) hook();
        qmlRegisterType<BeamDataModel>("BeamDataModel", 1, 0, "BeamDataModel");
        // The profiler's `model` property names its type without the
        // namespace: without this name QML reads it as undefined.
        qRegisterMetaType<BeamDataModel*>("BeamDataModel*");
    });
}

}  // namespace mirstad_sdk
