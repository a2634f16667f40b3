// The settings lock: a settings is held by the running instance of this
// program whose process id it records as "loadedProcessId"; an id that names
// no process, or another program, holds nothing.
#include <QCoreApplication>

#include "app/shell/backend.h"
#include "platform/process_identity.h"

bool Backend::IsSettingsInUse(const QString& name) { return SettingsHolder(name) != 0; }

qint64 Backend::SettingsHolder(const QString& name) {
    qint64 holder = 0;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // The file as the other instances left it: the object alone keeps
        // what it read when it last wrote.
        settings->sync();
        holder = settings->value(settingsRoot + "/" + name + QStringLiteral("/loadedProcessId"), 0).toLongLong();
    }
    if (holder == 0 || holder == QCoreApplication::applicationPid()) return 0;
    return tavric::platform::IsSameProgramRunning(holder) ? holder : 0;
}

void Backend::ChooseFreeSettings() {
    const qint64 holder = SettingsHolder(loadedSettingsName);
    if (holder == 0) return;
    QStringList names;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->beginGroup(settingsRoot);
        names = settings->childGroups();
        settings->endGroup();
    }
    const QString held = loadedSettingsName;
    loadedSettingsName.clear();
    for (const QString& name : names) {
        if (!IsSettingsInUse(name)) {
            loadedSettingsName = name;
            return;
        }
    }
    settingsHeldNotice = QStringLiteral(
                             "The settings '%1' are held by another running Halometer (process %2), "
                             "and no other settings are free. Choose other settings under \"Current "
                             "Setting\", or add settings with File > Manage Settings...")
                             .arg(held)
                             .arg(holder);
}
