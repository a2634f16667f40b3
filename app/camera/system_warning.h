#pragma once
// Warnings the system asks for (the camera's refused frame rate, a server
// open beyond the loopback address, ...): logged whether or not debug
// messages are, unlike other warnings (Qt's own, QML's), which only the
// debug output shows. The log tells them apart by their category.
//
//   SystemWarning().noquote() << "text";

#include <QDebug>
#include <QMessageLogger>

namespace mirstad_sdk {

constexpr char kSystemWarningCategory[] = "halometer";

inline QDebug SystemWarning(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                            const char* function = __builtin_FUNCTION()) {
    return QMessageLogger(file, line, function, kSystemWarningCategory).warning();
}

}  // namespace mirstad_sdk
