/*
 * Reads single settings and replaces an unusable one with the caller's fallback. Each function
 * goes the same way: a missing key returns the fallback at once, a present one is read as text and
 * tested, and a refusal logs one warning before the fallback is returned. The fallback itself is
 * not checked, and the settings are never written, so a refused value stays stored and warns again
 * at the next read.
 */
#include "app/shell/settings_bounds.h"

#include <cmath>

#include <QDebug>

#include "app/camera/system_warning.h"
#include "app/remote/value_keys.h"

namespace {

QString FullKey(const QSettings& settings, const QString& key) {
    return settings.group().isEmpty() ? key : settings.group() + QLatin1Char('/') + key;
}

// A value's text as a warning shows it: a long one by its length.
QString Shown(const QString& text) {
    constexpr int kShown = 64;
    return text.size() <= kShown ? QLatin1Char('"') + text + QLatin1Char('"')
                                 : QStringLiteral("<%1 characters>").arg(text.size());
}

}  // namespace

double BoundedSetting(const QSettings& settings, const QString& key, double fallback, const char* set_key,
                      mirstad_sdk::TavricCamera& camera) {
    if (!settings.contains(key)) return fallback;
    const QString text = settings.value(key).toString();
    const QString name = QString::fromLatin1(set_key);
    const int dot = name.indexOf(QLatin1Char('.'));
    // "device.fps" is looked up as "device" and "fps".
    const value_keys::KeyRow* row = value_keys::Find(name.left(dot), name.mid(dot + 1));
    bool number = false;
    const double value = text.toDouble(&number);
    // Without a row or without limits the bounds stay infinite, so any finite number passes the
    // range test.
    double low = -HUGE_VAL, high = HUGE_VAL;
    if (row != nullptr && row->set.kind != value_keys::Limits::Kind::None)
        value_keys::Resolve(row->set, camera, &low, &high);
    // For an Int member 2.0 passes and 2.5 is refused.
    const bool whole = row == nullptr || row->member != value_keys::Member::Int || value == std::trunc(value);
    if (number && std::isfinite(value) && whole && low <= value && value <= high) return value;
    mirstad_sdk::SystemWarning().noquote()
        << QStringLiteral("Settings value %1=%2 is outside %3 .. %4; the default %5 is used")
               .arg(FullKey(settings, key), Shown(text))
               .arg(low)
               .arg(high)
               .arg(fallback);
    return fallback;
}

QString BoundedText(const QSettings& settings, const QString& key, const QString& fallback) {
    if (!settings.contains(key)) return fallback;
    const QString text = settings.value(key).toString();
    // The size counts UTF-16 units, so a character outside the basic plane counts as two.
    if (static_cast<std::size_t>(text.size()) <= remote_text::kStoredTextCharacters) return text;
    mirstad_sdk::SystemWarning().noquote()
        << QStringLiteral("Settings value %1 is %2 characters long, more than %3; \"%4\" is used")
               .arg(FullKey(settings, key))
               .arg(text.size())
               .arg(remote_text::kStoredTextCharacters)
               .arg(fallback);
    return fallback;
}

int BoundedRegion(const QSettings& settings, const QString& key, int minimum, int fallback) {
    if (!settings.contains(key)) return fallback;
    const QString text = settings.value(key).toString();
    bool number = false;
    // toInt clears the flag for "2.0", for empty text and for a number too large for int.
    const int value = text.toInt(&number);
    if (number && value >= minimum) return value;
    mirstad_sdk::SystemWarning().noquote()
        << QStringLiteral("Settings value %1=%2 is not a whole number of at least %3; %4 is used")
               .arg(FullKey(settings, key), Shown(text))
               .arg(minimum)
               .arg(fallback);
    return fallback;
}
