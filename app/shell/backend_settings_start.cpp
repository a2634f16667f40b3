// The construction's first look at "conf.ini": a file that cannot be read is
// kept as it was under another name (the program rewrites "conf.ini" when it
// saves, and would lose the lines it could not read), and the remembered
// settings and layout names are taken only when they can be.
#include <QDateTime>
#include <QFile>

#include "app/camera/system_warning.h"
#include "app/shell/backend.h"
#include "app/shell/settings_bounds.h"

namespace {

// Why the text of a settings file is not all settings lines (empty when it
// is): a NUL byte (UTF-16, binary data), or a line that is neither empty, a
// comment, a group nor a key with "=" (random bytes, a cut, a stray line),
// which the reader passes over and the next save would drop.
QString UnreadablePart(const QByteArray& text) {
    if (text.contains('\0')) return QStringLiteral("it holds NUL bytes");
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('=')) continue;
        if (line.startsWith('[') && line.endsWith(']')) continue;
        return QStringLiteral("line %1 is no settings line").arg(number);
    }
    return QString();
}

}  // namespace

void Backend::KeepUnreadableSettingsFile() {
    const QSettings::Status status = settings->status();
    QString why = status == QSettings::AccessError   ? QStringLiteral("it cannot be read")
                  : status == QSettings::FormatError ? QStringLiteral("it is not in the settings format")
                                                     : QString();
    if (why.isEmpty()) {
        QFile file(settingsFilePath);
        if (file.open(QIODevice::ReadOnly)) why = UnreadablePart(file.readAll());
    }
    if (why.isEmpty()) return;
    const QString kept = settingsFilePath + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    if (QFile::copy(settingsFilePath, kept)) {
        mirstad_sdk::SystemWarning().noquote()
            << QStringLiteral(
                   "The settings file %1 could not be read in full (%2); it is kept as it was as %3, "
                   "and the settings it holds that could be read are used")
                   .arg(settingsFilePath, why, kept);
    } else {
        mirstad_sdk::SystemWarning().noquote()
            << QStringLiteral(
                   "The settings file %1 could not be read in full (%2), nor kept as %3; "
                   "the settings it holds that could be read are used")
                   .arg(settingsFilePath, why, kept);
    }
}

void Backend::ChooseRememberedNames() {
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        QString name = defaultSettingsName;
        if (settings->contains(lastSettingsKey)) {
            name = BoundedText(*settings, lastSettingsKey, defaultSettingsName);
            settings->beginGroup(settingsRoot);
            const QStringList stored = settings->childGroups();
            settings->endGroup();
            if (name.isEmpty()) {
                mirstad_sdk::SystemWarning().noquote() << QStringLiteral("Settings value %1 is empty; \"%2\" is used")
                                                              .arg(lastSettingsKey, defaultSettingsName);
                name = defaultSettingsName;
            } else if (!stored.contains(name)) {
                mirstad_sdk::SystemWarning().noquote()
                    << QStringLiteral(
                           "Settings value %1 \"%2\" names no stored settings; the defaults are used as \"%2\"")
                           .arg(lastSettingsKey, name);
            }
        }
        loadedSettingsName = name;
    }
    ChooseFreeSettings();
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        loadedLayoutPreset = BoundedText(*settings, lastLayoutKey, defaultLayoutPresetName);
    }
}
