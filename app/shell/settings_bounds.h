// Numbers of a loaded settings checked against the bounds the remote Set
// accepts for the same item, so that a cut or edited "conf.ini" cannot put
// the camera or the analysis outside them.
//
// Threads: the caller's; the camera's limits are read for the device items.
#pragma once

#include <QSettings>
#include <QString>

namespace mirstad_sdk {
class TavricCamera;
}  // namespace mirstad_sdk

// The value of `key` in `settings` (its current group) as a number when it is
// one and lies within the bounds of the Set key `set_key` ("device.fps",
// "profile.clipLevel", ...); otherwise `fallback`, with one warning naming the
// key, its text and the bounds. A missing key gives `fallback` quietly.
double BoundedSetting(const QSettings& settings, const QString& key, double fallback, const char* set_key,
                      mirstad_sdk::TavricCamera& camera);
