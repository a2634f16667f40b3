/*
 * Hands four viewer classes to Qt's QML type system in one guarded pass; QML that imports any of
 * them must be loaded after this has run.
 */
#include "app/shell/viewers/viewer_registration.h"

#include <mutex>

#include <QtQml>

#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/centroid_history_viewer.h"
#include "app/shell/viewers/data_graph_viewer.h"
#include "app/shell/viewers/error_graph_viewer.h"

namespace mirstad_sdk {

void RegisterViewerQmlTypes() {
    // A thread arriving while another is registering waits in call_once until it finishes, so a
    // caller returns with the types in place.
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterType<QmltypeBeamImageViewer>("BeamImageViewer", 1, 0, "BeamImageViewer");
        qmlRegisterType<QmltypeBeamCentroidHistoryViewer>("BeamCentroidHistoryViewer", 1, 0,
                                                          "BeamCentroidHistoryViewer");
        qmlRegisterType<QmltypeBeamErrorGraphViewer>("BeamErrorGraphViewer", 1, 0, "BeamErrorGraphViewer");
        qmlRegisterType<QmltypeBeamDataGraphViewer>("BeamDataGraphViewer", 1, 0, "BeamDataGraphViewer");
    });
}

}  // namespace mirstad_sdk
