// The settings lock: a settings is held by the running instance of this
// program whose process id it records as "loadedProcessId"; an id that names
// no process, or another program, holds nothing.
#include <QCoreApplication>

#include "app/shell/backend.h"
#include "platform/process_identity.h"

bool Backend::IsSettingsInUse(const QString& name) {
    qint64 holder = 0;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        // The file as the other instances left it: the object alone keeps
        // what it read when it last wrote.
        settings->sync();
        holder = settings->value(settingsRoot + "/" + name + QStringLiteral("/loadedProcessId"), 0).toLongLong();
    }
    if (holder == 0 || holder == QCoreApplication::applicationPid()) return false;
    return tavric::platform::IsSameProgramRunning(holder);
}

void Backend::ChooseFreeSettings() {
    if (!IsSettingsInUse(loadedSettingsName)) return;
    QStringList names;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->beginGroup(settingsRoot);
        names = settings->childGroups();
        settings->endGroup();
    }
    loadedSettingsName.clear();
    for (const QString& name : names) {
        if (!IsSettingsInUse(name)) {
            loadedSettingsName = name;
            return;
        }
    }
}
