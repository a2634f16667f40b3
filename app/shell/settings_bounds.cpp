#include "app/shell/settings_bounds.h"

#include <cmath>

#include <QDebug>

#include "app/remote/value_keys.h"

double BoundedSetting(const QSettings& settings, const QString& key, double fallback, const char* set_key,
                      mirstad_sdk::TavricCamera& camera) {
    if (!settings.contains(key)) return fallback;
    const QString text = settings.value(key).toString();
    const QString name = QString::fromLatin1(set_key);
    const int dot = name.indexOf(QLatin1Char('.'));
    const value_keys::KeyRow* row = value_keys::Find(name.left(dot), name.mid(dot + 1));
    bool number = false;
    const double value = text.toDouble(&number);
    double low = -HUGE_VAL, high = HUGE_VAL;
    if (row != nullptr && row->set.kind != value_keys::Limits::Kind::None)
        value_keys::Resolve(row->set, camera, &low, &high);
    const bool whole = row == nullptr || row->member != value_keys::Member::Int || value == std::trunc(value);
    if (number && std::isfinite(value) && whole && low <= value && value <= high) return value;
    qWarning().noquote() << QStringLiteral("Settings value %1=\"%2\" is outside %3 .. %4; the default %5 is used")
                                .arg(settings.group().isEmpty() ? key : settings.group() + QLatin1Char('/') + key, text)
                                .arg(low)
                                .arg(high)
                                .arg(fallback);
    return fallback;
}
