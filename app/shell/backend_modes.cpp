// Start-up once the main window is complete, and the two modes: measuring
// (the remembered camera connected, the settings loaded, optionally
// streaming) and the history view.
#include <QDebug>

#include "app/camera/system_warning.h"
#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"

// Brings the application from a finished window into one of its two modes. It first publishes the
// stored names and the remembered layout, then switches to measuring. Both switches disconnect the
// cameras before the mode flag changes and is announced. For measuring with a device, the worker
// then runs InitializeProfilerMode, which prepares the models, connects the camera, loads the
// settings and starts streaming if asked, in that order.
void Backend::InitQml() {
    emit settingsRootChanged(settingsRoot);
    emit availableSettingsNameListChanged(GetAvailableSettingsNameList());
    emit availableLayoutPresetListChanged(GetAvailableLayoutPresetList());
    emit mountChannelChanged();
    LoadLayoutPreset(GetLoadedLayoutPreset());
    SwitchAppToHalometer(true, startStreamingAtStart);
    EventManager::EventEntry entry;
    entry.condition.data_target = mirstad_sdk::BeamDataModel::EVENTDATATARGET_CENTROID;
    entry.condition.comparison_target = mirstad_sdk::BeamDataModel::EVENTCOMPARISONTARGET_PREV_DATA;
    entry.condition.value = 50.0;
    entry.handle_type = EventManager::EVENTHANDLETYPE_RECORD;
    eventManagers[0]->AddEventCondition(entry);
}

bool Backend::SwitchAppToHalometer(bool connect_device, bool start_streaming) {
    qInfo().noquote() << "Switch app to halo meter mode";
    emit startBusyWork(QStringLiteral("Disconnect cameras..."));
    DisconnectAllCameras();
    // The return value does not tell whether the camera connected, as it is true on every path.
    // That outcome arrives with the endBusyWork signal of InitializeProfilerMode.
    if (connect_device) {
        RunOnWorker([this, start_streaming] { InitializeProfilerMode(start_streaming); });
    } else if (!LoadConfigSettings(GetLoadedSettingsName(), true)) {
        // After a failed load the name is cleared, so that no settings count as loaded.
        SetLoadedSettingsName(QString());
    }
    isHistoryViewMode_ = false;
    emit isHistoryViewModeChanged(false);
    return true;
}

void Backend::InitializeProfilerMode(bool start_streaming) {
    emit startBusyWork(QStringLiteral("Construct model..."));
    // Returns the model to the live range, since ViewHistory may have left it on a custom one.
    if (mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(mainTable))
        model->SetTimeRange(modelTimeRangeIndex_, 0, 0);
    // Drops the events that ViewHistory may have loaded for its range.
    eventModel.Clear();
    emit startBusyWork(QStringLiteral("Connect cameras..."));
    const bool connected = ConnectLastCameras();
    // A failed connection does not end the start-up: the settings are still loaded, and the
    // failure is passed on in the endBusyWork flag.
    if (!connected) qCritical().noquote() << "Camera connection failed";
    if (mainWindowClosing) {
        // The program ends before its settings were loaded: none are, so that
        // the views' closing keeps none of their defaults as settings either.
        qInfo().noquote() << "Settings not loaded: the program is ending";
        emit endBusyWork(connected, QStringLiteral("Done"));
        return;
    }
    emit startBusyWork(QStringLiteral("Load settings..."));
    if (!LoadConfigSettings(GetLoadedSettingsName(), true)) SetLoadedSettingsName(QString());
    // The notice is shown only when no settings ended up loaded, and cleared afterwards so that
    // the next switch to this mode does not repeat it.
    if (!settingsHeldNotice.isEmpty() && GetLoadedSettingsName().isEmpty()) {
        mirstad_sdk::SystemWarning().noquote() << settingsHeldNotice;
        emit errorMessageInvoked(settingsHeldNotice);
        settingsHeldNotice.clear();
    }
    if (start_streaming) {
        emit startBusyWork(QStringLiteral("Start streaming..."));
        StartCameraStreaming();
    }
    emit endBusyWork(connected, QStringLiteral("Done"));
}

void Backend::SwitchAppToAutoAlignHistoryViewer() {
    qInfo().noquote() << "Switch app to auto align history viewer mode";
    emit startBusyWork(QStringLiteral("Disconnect devices..."));
    DisconnectAllCameras();
    isHistoryViewMode_ = true;
    emit isHistoryViewModeChanged(true);
}
