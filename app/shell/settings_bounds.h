// Numbers of a loaded settings checked against the bounds the remote Set
// accepts for the same item, and texts against the longest a stored text may
// be, so that a cut or edited "conf.ini" cannot put the camera or the
// analysis outside them. Each refusal is a warning of the kept log.
//
// Threads: the caller's; the camera's limits are read for the device items.
#pragma once

#include <QSettings>
#include <QString>

#include "app/remote/stored_text.h"

namespace mirstad_sdk {
class TavricCamera;
}  // namespace mirstad_sdk

// The value of `key` in `settings` (its current group) as a number when it is
// one and lies within the bounds of the Set key `set_key` ("device.fps",
// "profile.clipLevel", ...); otherwise `fallback`, with one warning naming the
// key, its text and the bounds. A missing key gives `fallback` quietly.
double BoundedSetting(const QSettings& settings, const QString& key, double fallback, const char* set_key,
                      mirstad_sdk::TavricCamera& camera);

// The text of `key` when it is at most remote_text::kStoredTextCharacters characters
// long; otherwise `fallback`, with one warning naming the key and the length
// (not the text). A missing key gives `fallback` quietly.
QString BoundedText(const QSettings& settings, const QString& key, const QString& fallback);

// A region or binning number of `key` when it is a whole number of at least
// `minimum`; otherwise `fallback` (the whole sensor, no offset, no binning),
// with one warning naming the key, its text and what is used.
int BoundedRegion(const QSettings& settings, const QString& key, int minimum, int fallback);
