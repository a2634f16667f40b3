#pragma once
// The check that keeps a QML suite's fake true to the class it stands for: every
// name the fake offers (below its book-keeping base) must be one of the real
// class's, a property must notify exactly when the real one does, and through the
// real one's signal, and a signal must be a signal there, a method a slot or an
// invokable. Names starting with "fake" are the tests' own and are left out.
#include <QMetaObject>
#include <QObject>
#include <QStringList>

// What `fake` breaks of `real`, one text per name ("property x", "signal y",
// "method z", "property x notifies a, not b", ...), sorted; empty when it keeps it.
// The fake's classes up to `base` (not included) are checked. A fake made in QML
// cannot name its properties' notify signals: for one of those, only whether a
// property notifies is compared.
QStringList ContractBreaks(const QObject& fake, const QMetaObject& real, const QMetaObject& base);
