// The named settings of "conf.ini": loading one into the camera, the
// profiler, Backend's flags, the store's page limit and (with the server) the
// server and pipe endpoints; saving the current state; removing and listing.
#include <QCoreApplication>
#include <QDebug>
#include <QSqlQuery>
#include <QThread>

#include "app/shell/backend.h"
#include "app/shell/settings_bounds.h"
#include "app/store/beam_data_container.h"

namespace {

using mirstad_sdk::TavricCamera;

// Turns a stored byte count into SQLite pages, and must stay equal to the 4096 by which
// WriteConfigSettings multiplies on the way back. 2147483648 bytes give 524288 pages and come back
// unchanged; 10000 bytes give 2 pages and come back as 8192.
constexpr double kPageBytes = 4096.0;
// One index picks both the key under "network/stream/" and the name the pipe is addressed by. Load
// and save treat index 0 as the raw pipe, so the two arrays must keep the same order.
const char* const kPipeKeys[] = {"raw", "profiled"};
const char* const kPipeNames[] = {"Raw", "Profiled"};

// The page limit a stored byte count gives (truncated).
quint64 PagesOf(quint64 bytes) { return static_cast<quint64>(static_cast<double>(bytes) / kPageBytes); }

}  // namespace

// Gives a copy under nameMutex, which is separate from settingsMutex, so asking for the name does
// not wait for a load or save that holds the settings.
QString Backend::GetLoadedSettingsName() {
    std::lock_guard<std::mutex> lock(nameMutex);
    return loadedSettingsName;
}

void Backend::SetLoadedSettingsName(const QString& name) {
    std::lock_guard<std::mutex> lock(nameMutex);
    loadedSettingsName = name;
}

QString Backend::GetConfigSettingsDefaultName() { return defaultSettingsName; }

// The settings object is shared and keeps its group prefix between calls, so the mutex is held
// until endGroup() has restored it. The mutex is not recursive: call this only after releasing
// settingsMutex, as the signal emissions below do.
QStringList Backend::GetAvailableSettingsNameList() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings->beginGroup(settingsRoot);
    const QStringList names = settings->childGroups();
    settings->endGroup();
    return names;
}

// Applies one named group to the running program. An empty name, or one held by another instance,
// returns false before any setting is applied. Absent keys take the defaults given here, so a name
// that was never stored loads as a set of defaults. Call it without holding settingsMutex, which
// IsSettingsInUse and the list query take themselves.
bool Backend::LoadConfigSettings(QString name, bool including_server) {
    if (name.isEmpty()) return false;
    // This process's own id does not count as in use, so loading the current name again passes and
    // applies its stored values once more.
    if (IsSettingsInUse(name)) {
        emit errorMessageInvoked(QStringLiteral("Other process is using the settings '") + name +
                                 QStringLiteral("'. Use other settings."));
        return false;
    }
    qInfo().noquote() << "Load settings" << ('"' + name + '"');
    const QString previous = GetLoadedSettingsName();
    SetLoadedSettingsName(name);
    int timeRange = 0;
    bool listed = true;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        QSettings& s = *settings;
        s.beginGroup(settingsRoot);
        // Must be read before the process id is written below: that write creates the group, and a
        // new name would then look as if it had been listed already.
        listed = s.childGroups().contains(name);
        // Frees the settings being left, since SettingsHolder reads 0 as held by nobody. The
        // contains() test keeps a previous name without such an entry from gaining one just to
        // hold a 0.
        if (!previous.isEmpty() && s.contains(previous + QStringLiteral("/loadedProcessId")))
            s.setValue(previous + QStringLiteral("/loadedProcessId"), 0);
        // Keeps the entry as it was before this process wrote its id, for GiveBackSettingsLock to
        // restore. A repeated load of the same name skips this, because the value found then would
        // be one this process wrote itself.
        if (lockTakenName != name) {
            lockTakenName = name;
            lockFoundValue = s.value(name + QStringLiteral("/loadedProcessId"));
        }
        s.setValue(name + QStringLiteral("/loadedProcessId"), QCoreApplication::applicationPid());
        s.sync();  // the lock is seen by other instances at once
        s.beginGroup(name);

        TavricCamera& camera = *cameras[0];
        // Without a connected camera its stored values are neither applied nor changed; the
        // profiler, flags and store limit below are still loaded.
        if (camera.GetConnected()) {
            const QString g = cameraGroup + QStringLiteral("/1/");
            camera.SetTriggerSource(TavricCamera::TRIGGERSOURCE_LINE0);
            QThread::msleep(100);
            // A size of the whole sensor is clamped by the camera to its largest.
            constexpr int kWholeSensor = 999999;
            // Binning goes before the region, because offsets and sizes count binned pixels: the
            // same width covers twice as much of the sensor at binning 2 as at 1. The modes are
            // stored as 1 for "Average" and 0 for anything else.
            ChangeCameraBinning(BoundedRegion(s, g + "binning", 1, 1),
                                static_cast<TavricCamera::BinningMode>(s.value(g + "binningModeX", 0).toInt()),
                                static_cast<TavricCamera::BinningMode>(s.value(g + "binningModeY", 0).toInt()));
            ChangeCameraRoi(BoundedRegion(s, g + "roiOffsetX", 0, 0), BoundedRegion(s, g + "roiOffsetY", 0, 0),
                            BoundedRegion(s, g + "roiWidth", 1, kWholeSensor),
                            BoundedRegion(s, g + "roiHeight", 1, kWholeSensor));
            camera.SetExposure(BoundedSetting(s, g + "exposure", 50000.0, "device.exposure", camera));
            camera.SetGain(BoundedSetting(s, g + "gain", 0.0, "device.gain", camera));
            camera.SetTriggerMode(s.value(g + "triggerMode", false).toBool());
            camera.SetTriggerActivation(
                static_cast<int>(BoundedSetting(s, g + "triggerActivation", TavricCamera::TRIGGERACTIVATION_ANYEDGE,
                                                "device.triggerActivation", camera)));
            camera.SetVoltageExternalEnabled(s.value(g + "voltageExternalEnabled", false).toBool());
            camera.SetOptoStrobeOutputEnabled(s.value(g + "optoStrobeOutputEnabled", false).toBool());
            camera.SetFrameRate(BoundedSetting(s, g + "fps", 10.0, "device.fps", camera));
        }

        mirstad_sdk::BeamImageProfiler& profiler = *profilers[0];
        const QString p = profilerGroup + QStringLiteral("/1/");
        TavricCamera& limits = *cameras[0];  // the bounds of the profile items are fixed numbers
        // A clip level out of its bounds leaves the current one.
        profiler.SetClipLevel(BoundedSetting(s, p + "clipLevel",
                                             s.contains(p + "clipLevel") ? profiler.clipLevel() : 0.135,
                                             "profile.clipLevel", limits));
        // Not a stored item: each load turns it off, whatever it was before.
        profiler.SetFirstOrderMomentOnly(false);
        profiler.SetIpX(s.value(p + "ipX", 0.0).toDouble());
        profiler.SetIpY(s.value(p + "ipY", 0.0).toDouble());
        profiler.SetAverageCount(
            static_cast<int>(BoundedSetting(s, p + "averageCount", 2, "profile.averageCount", limits)));
        profiler.SetLowpassFilterEnabled(s.value(p + "lowpassFilterEnabled", false).toBool());
        profiler.SetBackgroundRemovalEnabled(s.value(p + "backgroundRemovalEnabled", false).toBool());
        profiler.SetMedianFilterEnabled(s.value(p + "medianFilterEnabled", false).toBool());
        profiler.SetThresholdEnabled(s.value(p + "thresholdEnabled", true).toBool());
        // The stored key and the name passed for its bounds differ here: "backgroundRemovalFactor"
        // goes with "profile.backgroundRemovalOffset", and further down "sensorThreshold" with
        // "profile.thresholdFactor". Renaming either side must leave the other alone, or existing
        // files lose their value.
        profiler.SetBackgroundRemovalFactor(
            BoundedSetting(s, p + "backgroundRemovalFactor", 0.005, "profile.backgroundRemovalOffset", limits));
        int kernel = static_cast<int>(
            BoundedSetting(s, p + "medianFilterKernelSize", 3, "profile.medianFilterKernelSize", limits));
        // A median kernel needs an odd size, so an even one moves one further in the direction of
        // the change. A stored 4 becomes 5 when the current size is 3, and 3 when the current size
        // is 7.
        if (kernel % 2 == 0) kernel += kernel < profiler.medianFilterKernelSize() ? -1 : 1;
        profiler.SetMedianFilterKernelSize(kernel);
        profiler.SetThresholdGaussianSigma(
            BoundedSetting(s, p + "thresholdGaussianSigma", 0.5, "profile.thresholdGaussianSigma", limits));
        profiler.SetSensorThreshold(BoundedSetting(s, p + "sensorThreshold", 0.005, "profile.thresholdFactor", limits));

        SetRealMetric(s.value("realMetric", false).toBool());
        // Degrees unless the settings say otherwise: radians are not what an
        // operator reads an ellipse's angle in.
        SetEllipseMetricToDegree(s.value("ellipseMetricToDegree", true).toBool());
        SetPixelScale(BoundedSetting(s, "realMetricScale", 1.0, "profile.pixelToMetricScale", *cameras[0]));
        SetCameraPtpEnabled(s.value("cameraPtpEnabled", false).toBool());

        // SQLite keeps the page limit with the connection and not in the database file, so it has
        // to be set again by each load. The store's lock is taken while settingsMutex is held,
        // here and in WriteConfigSettings; code that holds the store's lock must not wait for
        // settingsMutex, or the two could block each other.
        const quint64 bytes = s.value("databaseMaximumBytes", quint64(2147483648ULL)).toULongLong();
        {
            // The pragma answers with a row: finished here (and by the guard),
            // or its open statement would hold the log's read lock for good.
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            locked->exec(QStringLiteral("PRAGMA max_page_count = ") + QString::number(PagesOf(bytes)));
            locked->finish();
        }
        SetDatabaseAutoRemoveEnabled(s.value("databaseAutoRemoveEnabled", true).toBool());

        // When false, the running server and pipe endpoints stay as they are. Saving always writes
        // the endpoints in use, so a later save puts those under the newly loaded name.
        if (including_server) {
            server.SetIp(BoundedText(s, "network/server/ip", QStringLiteral("127.0.0.1")));
            server.SetPort(s.value("network/server/port", 50051).toInt());
            SetServerAutoRun(s.value("network/server/autoRun", false).toBool());
            // Default ports by pipe index, so that Raw and Profiled do not start out on the same
            // one.
            const int ports[] = {24576, 24578};
            for (int i = 0; i < 2; ++i) {
                const QString k = QStringLiteral("network/stream/") + kPipeKeys[i] + '/';
                ApplyPipeEndpoint(
                    kPipeNames[i],
                    {BoundedText(s, k + "ip", QStringLiteral("127.0.0.1")), s.value(k + "port", ports[i]).toInt(),
                     s.value(k + "mtu", 1316).toInt(), s.value(k + "downscale", 1).toInt()});
                const bool autoRun = s.value(k + "autoRun", false).toBool();
                if (i == 0)
                    SetExternalStreamRawAutoRun(autoRun);
                else
                    SetExternalStreamProfiledAutoRun(autoRun);
            }
        }
        timeRange =
            static_cast<int>(BoundedSetting(s, "modelTimeRangeIndex", 0, "profile.dataAnalysisPeriod", *cameras[0]));
        // Closes the name and then the root group opened above. Both must be closed before the
        // next write, or the last-used name would land inside the loaded group, where
        // ChooseRememberedNames does not look at the next start.
        s.endGroup();
        s.endGroup();
        s.setValue(lastSettingsKey, name);
    }
    // Applied after the settings mutex is released: the rebuild may wait for a
    // worker task that itself waits for that mutex.
    SetModelTimeRangeIndex(timeRange);
    // A name loaded for the first time (the "default" of a new install) is
    // in the list from now on; the header shows it as loaded.
    if (!listed) emit availableSettingsNameListChanged(GetAvailableSettingsNameList());
    // Opens the gate in WriteConfigSettings. It is set only once all values are applied, so an
    // earlier save cannot replace stored values with start-up defaults, and before the signal, so
    // a receiver may save at once.
    settingsApplied = true;
    emit settingsLoaded(name);
    return true;
}

// Writes the live state into the named group, creating it if needed; the loaded name stays as it
// is. With announce the list of names is sent out again, which only a possibly new name needs.
// Signals are emitted after the mutex is released, because their receivers and the list query may
// take it.
void Backend::WriteConfigSettings(const QString& name, bool announce) {
    if (name.isEmpty()) return;
    if (!settingsApplied) {
        // An end during the start-up: what the state holds are the defaults.
        qInfo().noquote() << "Settings" << ('"' + name + '"') << "not saved: no settings were loaded yet";
        return;
    }
    bool saved = true;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        QSettings& s = *settings;
        // Root and name are opened as one group here, so a single endGroup() closes it, unlike the
        // two in LoadConfigSettings.
        s.beginGroup(settingsRoot + '/' + name);
        s.setValue("loadedProcessId", QCoreApplication::applicationPid());

        TavricCamera& camera = *cameras[0];
        // A save without a camera leaves the camera values stored earlier under this name
        // untouched.
        if (camera.GetConnected()) {
            const QString g = cameraGroup + QStringLiteral("/1/");
            // Reduces the camera's text value to the number LoadConfigSettings casts back to a
            // BinningMode: "Average" gives 1, any other text 0.
            const auto average = [&](const char* feature) {
                return camera.GetNodeValue<GenICam::gcstring>(feature) == "Average" ? 1 : 0;
            };
            // Read back from the camera instead of from what was asked for, so the file holds what
            // the camera accepted. A first load asks for a width of 999999, the camera clamps it,
            // and this save stores the real width.
            s.setValue(g + "binning", static_cast<int>(camera.GetNodeValue<std::int64_t>("BinningHorizontal")));
            s.setValue(g + "binningModeX", average("BinningHorizontalMode"));
            s.setValue(g + "binningModeY", average("BinningVerticalMode"));
            s.setValue(g + "roiOffsetX", static_cast<int>(camera.GetNodeValue<std::int64_t>("OffsetX")));
            s.setValue(g + "roiOffsetY", static_cast<int>(camera.GetNodeValue<std::int64_t>("OffsetY")));
            s.setValue(g + "roiWidth", static_cast<int>(camera.GetNodeValue<std::int64_t>("Width")));
            s.setValue(g + "roiHeight", static_cast<int>(camera.GetNodeValue<std::int64_t>("Height")));
            s.setValue(g + "exposure", camera.GetNodeValue<double>("ExposureTime"));
            s.setValue(g + "gain", camera.GetNodeValue<double>("Gain"));
            s.setValue(g + "triggerMode", camera.GetTriggerMode());
            s.setValue(g + "triggerActivation", camera.GetTriggerActivation());
            s.setValue(g + "voltageExternalEnabled", camera.GetVoltageExternalEnabled());
            s.setValue(g + "optoStrobeOutputEnabled", camera.GetOptoStrobeOutputEnabled());
            s.setValue(g + "fps", camera.GetNodeValue<double>("AcquisitionFrameRate"));
        }

        const mirstad_sdk::BeamImageProfiler& profiler = *profilers[0];
        const QString p = profilerGroup + QStringLiteral("/1/");
        s.setValue(p + "clipLevel", profiler.clipLevel());
        s.setValue(p + "ipX", profiler.ipX());
        s.setValue(p + "ipY", profiler.ipY());
        s.setValue(p + "averageCount", profiler.averageCount());
        s.setValue(p + "lowpassFilterEnabled", profiler.lowpassFilterEnabled());
        s.setValue(p + "backgroundRemovalEnabled", profiler.backgroundRemovalEnabled());
        s.setValue(p + "medianFilterEnabled", profiler.medianFilterEnabled());
        s.setValue(p + "thresholdEnabled", profiler.thresholdEnabled());
        s.setValue(p + "backgroundRemovalFactor", profiler.backgroundRemovalFactor());
        s.setValue(p + "medianFilterKernelSize", profiler.medianFilterKernelSize());
        s.setValue(p + "thresholdGaussianSigma", profiler.thresholdGaussianSigma());
        s.setValue(p + "sensorThreshold", profiler.sensorThreshold());

        s.setValue("realMetric", realMetric_);
        s.setValue("ellipseMetricToDegree", ellipseMetricToDegree_);
        s.setValue("realMetricScale", pixelScale_);
        s.setValue("modelPolicyIndex", modelPolicyIndex);
        s.setValue("cameraPtpEnabled", cameraPtpEnabled);
        // Stays 0 when the query gives no row. The limit is read back from SQLite in pages, so the
        // stored count is a multiple of 4096.
        quint64 bytes = 0;
        {
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            if (locked->exec(QStringLiteral("PRAGMA max_page_count")) && locked->next())
                bytes = locked->value(0).toULongLong() * 4096ULL;
            locked->finish();
        }
        s.setValue("databaseMaximumBytes", bytes);
        s.setValue("databaseAutoRemoveEnabled", databaseAutoRemoveEnabled);
        s.setValue("network/server/ip", server.ip());
        s.setValue("network/server/port", server.port());
        s.setValue("network/server/autoRun", serverAutoRun);
        for (int i = 0; i < 2; ++i) {
            const QString k = QStringLiteral("network/stream/") + kPipeKeys[i] + '/';
            const QString pipe = kPipeNames[i];
            s.setValue(k + "ip", pipes.GetNetworkIpAddress(pipe));
            s.setValue(k + "port", pipes.GetNetworkPort(pipe));
            s.setValue(k + "mtu", pipes.GetNetworkMtu(pipe));
            s.setValue(k + "downscale", pipes.GetSourceDownscaleLevel(pipe));
            s.setValue(k + "autoRun", i == 0 ? externalStreamRawAutoRun : externalStreamProfiledAutoRun);
        }
        s.setValue("modelTimeRangeIndex", modelTimeRangeIndex_);
        s.endGroup();
        // Written now, so that a file that cannot be written is told with this
        // save. QSettings keeps the first error it met: after one (a failed
        // save, a file read in part), a file that can be written again is
        // taken as saved.
        const QSettings::Status before = s.status();
        s.sync();
        // An error first met in this sync() means not saved. If the status already held an error
        // before, it can no longer tell, and isWritable() decides.
        saved = s.status() == QSettings::NoError || (before != QSettings::NoError && s.isWritable());
    }
    if (!saved) {
        qCritical().noquote() << "Settings" << ('"' + name + '"') << "not saved: the settings file" << settingsFilePath
                              << "cannot be written";
        emit errorMessageInvoked(QStringLiteral("The settings '") + name +
                                 QStringLiteral("' could not be saved. Check that the data folder can be written."));
    }
    if (announce) emit availableSettingsNameListChanged(GetAvailableSettingsNameList());
    emit settingsSaved(name);
}

// Overwrites the loaded settings. The list is not announced, since loading a name has already put
// it there.
void Backend::SaveConfigSettings() {
    const QString name = GetLoadedSettingsName();
    if (name.isEmpty()) return;
    qInfo().noquote() << "Save current settings" << ('"' + name + '"');
    WriteConfigSettings(name, false);
}

void Backend::SaveConfigSettings(QString name) {
    if (name.isEmpty()) return;
    qInfo().noquote() << "Save settings as" << ('"' + name + '"');
    WriteConfigSettings(name, true);
}

// Undoes the lock of the last load: the entry found then is put back, such as a 0, or removed if
// there was none. A name that was loaded but never saved holds only this entry, so it drops out of
// the list again.
void Backend::GiveBackSettingsLock() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (lockTakenName.isEmpty()) return;
    const QString key = settingsRoot + '/' + lockTakenName + QStringLiteral("/loadedProcessId");
    // If the entry no longer holds this process's id, the lock is not ours to undo and is left as
    // it stands.
    if (settings->value(key).toLongLong() != QCoreApplication::applicationPid()) return;
    if (lockFoundValue.isValid())
        settings->setValue(key, lockFoundValue);
    else
        settings->remove(key);
    settings->sync();
}

// The loaded settings are refused, as they carry this process's lock and are the target of the
// next plain save. The test for an empty name is vital: the key would shrink to the root group,
// and remove() deletes everything below its key, so all settings would go.
void Backend::RemoveConfigSetting(QString name) {
    qInfo().noquote() << "Remove config setting" << ('"' + name + '"');
    if (name.isEmpty() || name == GetLoadedSettingsName()) return;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->remove(settingsRoot + '/' + name);
    }
    emit availableSettingsNameListChanged(GetAvailableSettingsNameList());
}
