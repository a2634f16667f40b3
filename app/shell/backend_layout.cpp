// Layout presets (the workspace's open views, their positions and sizes, one
// settings array per preset under "layout") and the views' GUI values kept
// per settings under "config/<name>/GUI".
#include <QDebug>
#include <QJSValue>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include "app/shell/backend.h"

namespace {

// Moves layout presets between the settings and three parallel lists, in which index i of names,
// positions and sizes describes one view. Loading or writing a preset also replaces the loaded
// lists that the getters hand out, and the signal follows once they are filled. The GUI values go
// through the same settings object under their own path, with script values turned into plain
// variants on the way in. settingsMutex guards the settings and nameMutex the loaded name; they
// are taken one after the other, not nested.
struct Arrangement {
    QStringList names;
    QVariantList positions;
    QVariantList sizes;
};

// A script value from QML (an array of objects, say) as the plain variants
// it holds, which any reader of "conf.ini" gets back; QSettings would store
// the script value itself as a blob without its contents.
QVariant PlainValue(const QVariant& value) {
    if (value.userType() != qMetaTypeId<QJSValue>()) return value;
    const QJSValue script = value.value<QJSValue>();
    // Undefined and null become an invalid QVariant, which GetConfigSettingsGUIValue takes as a
    // sign to remove the key.
    return script.isUndefined() || script.isNull() ? QVariant() : script.toVariant();
}

Arrangement ReadArray(QSettings& s, const QString& name) {
    Arrangement a;
    // The name is relative to the group the caller has opened. A missing array reads as size 0 and
    // gives three empty lists.
    const int count = s.beginReadArray(name);
    for (int i = 0; i < count; ++i) {
        s.setArrayIndex(i);
        a.names << s.value(QStringLiteral("labelName")).toString();
        // An entry without a stored position gives a null point instead of being skipped, so the
        // three lists keep the same length.
        a.positions << QVariant(s.value(QStringLiteral("position")).toPointF());
        a.sizes << QVariant(s.value(QStringLiteral("size")).toSizeF());
    }
    s.endArray();
    return a;
}

// Only the entries all three lists have are written.
void WriteArray(QSettings& s, const QString& name, const Arrangement& a) {
    // With 3 names, 3 positions and 2 sizes the count is 2 and the third view is dropped, which
    // keeps the indexing below in range.
    const int count = std::min({a.names.size(), a.positions.size(), a.sizes.size()});
    // With an explicit count the array's size is stored even when it is 0, so a preset without
    // views still shows up in childGroups.
    s.beginWriteArray(name, count);
    for (int i = 0; i < count; ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("labelName"), a.names[i]);
        s.setValue(QStringLiteral("position"), a.positions[i].toPointF());
        s.setValue(QStringLiteral("size"), a.sizes[i].toSizeF());
    }
    s.endArray();
}

}  // namespace

QString Backend::GetLoadedLayoutPreset() {
    std::lock_guard<std::mutex> lock(nameMutex);
    return loadedLayoutPreset;
}

QString Backend::GetLayoutPresetDefaultName() { return defaultLayoutPresetName; }

QStringList Backend::GetAvailableLayoutPresetList() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings->beginGroup(layoutRoot);
    // QSettings stores an array as a group of its own, so the child groups of the layout root are
    // the preset names.
    const QStringList names = settings->childGroups();
    // An open group is state of the shared settings object. The lock has to cover the whole pair,
    // or another thread's keys would land under the layout root.
    settings->endGroup();
    return names;
}

void Backend::LoadLayoutPreset(QString name) {
    if (name.isEmpty()) return;
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        // The name is taken over even if no such preset is stored; the lists are then empty and
        // the signal is still emitted.
        loadedLayoutPreset = name;
    }
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->beginGroup(layoutRoot);
        const Arrangement a = ReadArray(*settings, name);
        settings->endGroup();
        loadedLayoutWindowNames = a.names;
        loadedLayoutPositions = a.positions;
        loadedLayoutSizes = a.sizes;
        // Written after endGroup, since inside the group the key would get the layout root as a
        // prefix.
        settings->setValue(lastLayoutKey, name);
    }
    // Emitted with both mutexes released: a directly connected slot may call back into methods
    // that lock them, and a std::mutex cannot be locked twice by one thread.
    emit layoutPresetLoaded(name);
}

void Backend::WriteLayoutPreset(const QString& name, const QStringList& window_names, const QVariantList& positions,
                                const QVariantList& sizes) {
    if (name.isEmpty()) return;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->beginGroup(layoutRoot);
        // The old array goes first. A preset shrinking from 5 views to 3 would otherwise leave the
        // keys of entries 4 and 5 behind.
        settings->remove(name);
        loadedLayoutWindowNames = window_names;
        loadedLayoutPositions = positions;
        loadedLayoutSizes = sizes;
        WriteArray(*settings, name, {window_names, positions, sizes});
        settings->endGroup();
    }
    emit layoutPresetSaved(name);
}

void Backend::SaveLayoutPreset(QStringList window_names, QVariantList positions, QVariantList sizes) {
    // Writes over the loaded preset. With none loaded the name is empty and nothing is written.
    WriteLayoutPreset(GetLoadedLayoutPreset(), window_names, positions, sizes);
}

void Backend::SaveLayoutPreset(QString name, QStringList window_names, QVariantList positions, QVariantList sizes) {
    WriteLayoutPreset(name, window_names, positions, sizes);
    emit availableLayoutPresetListChanged(GetAvailableLayoutPresetList());
}

QStringList Backend::GetLoadedLayoutPresetWindowNameList() { return loadedLayoutWindowNames; }
QVariantList Backend::GetLoadedLayoutPresetPositionList() { return loadedLayoutPositions; }
QVariantList Backend::GetLoadedLayoutPresetSizeList() { return loadedLayoutSizes; }

void Backend::RemoveLayoutPreset(QString name) {
    qInfo().noquote() << "Remove layout preset" << ('"' + name + '"');
    // The loaded preset cannot be removed. Its name is read before settingsMutex is taken, which
    // keeps the two locks apart.
    if (name.isEmpty() || name == GetLoadedLayoutPreset()) return;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->remove(layoutRoot + '/' + name);
    }
    emit availableLayoutPresetListChanged(GetAvailableLayoutPresetList());
}

bool Backend::RenameLayoutPreset(QString before, QString after) {
    if (before.isEmpty() || after.isEmpty()) {
        qInfo().noquote() << "Cannot rename layout preset since name is empty.";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->beginGroup(layoutRoot);
        const QStringList names = settings->childGroups();
        // The new name must be free, so no other preset is overwritten. Renaming a preset to its
        // own name is refused by the same test.
        if (!names.contains(before) || names.contains(after)) {
            // This early return has to close the group too, or later keys would be resolved inside
            // it.
            settings->endGroup();
            return false;
        }
        // The entries are held in memory across the removal, since QSettings has no rename of its
        // own.
        const Arrangement a = ReadArray(*settings, before);
        settings->remove(before);
        WriteArray(*settings, after, a);
        settings->endGroup();
    }
    emit availableLayoutPresetListChanged(GetAvailableLayoutPresetList());
    return true;
}

void Backend::AddConfigSettingsGUIKeyValue(QString config_set_register, QString key, QVariant value) {
    // Before the views were given a loaded settings they hold their
    // defaults, not the operator's values: nothing of theirs is kept yet.
    if (!viewsHaveSettings) return;
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings->setValue(settingsRoot + '/' + config_set_register + QStringLiteral("/GUI/") + key, PlainValue(value));
}

QVariant Backend::GetConfigSettingsGUIValue(QString config_set_register, QString type, QString key) {
    QVariant value;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        const QString path = settingsRoot + '/' + config_set_register + QStringLiteral("/GUI/") + key;
        value = settings->value(path);
        if (value.userType() == qMetaTypeId<QJSValue>()) {
            // Written by an earlier version as a script value: rewritten once
            // as its plain variants, or removed when the file kept none of it.
            value = PlainValue(value);
            if (value.isValid())
                settings->setValue(path, value);
            else
                settings->remove(path);
        }
    }
    // A missing key returns an invalid value whatever the type, so the caller can tell it from a
    // stored false or 0. The conversions below matter because values read back from an ini file
    // can arrive as strings, such as "true" for a bool; an unlisted type returns the value as
    // stored.
    if (!value.isValid()) return value;
    if (type == QLatin1String("bool")) return value.toBool();
    if (type == QLatin1String("double") || type == QLatin1String("real")) return value.toDouble();
    if (type == QLatin1String("int")) return value.toInt();
    if (type == QLatin1String("pointi")) return value.toPoint();
    if (type == QLatin1String("pointf")) return value.toPointF();
    if (type == QLatin1String("sizei")) return value.toSize();
    if (type == QLatin1String("sizef")) return value.toSizeF();
    if (type == QLatin1String("list")) return value.toList();
    return value;
}
