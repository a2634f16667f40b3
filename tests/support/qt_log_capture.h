/*
 * Installs a process-wide Qt message handler and stores what it receives until destruction puts
 * the previous handler back. Qt takes a plain function pointer, so the static Handler finds the
 * current object through Active(). One mutex guards that pointer and the stored messages, so
 * threads may log while a test reads. Captured messages are not passed on to the previous handler.
 */
#pragma once
// Collects the Qt messages written while it lives (one capture at a time per
// process), for tests that check what the application logs.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>
#include <utility>
#include <vector>

namespace tavric::testing {

class QtLogCapture {
public:
    QtLogCapture() {
        std::lock_guard<std::mutex> lock(Mutex());
        Active() = this;
        previous_ = qInstallMessageHandler(&QtLogCapture::Handler);
    }
    ~QtLogCapture() {
        // Waits for a Handler call that is still appending; one that gets the lock later finds
        // Active() null and drops its message.
        std::lock_guard<std::mutex> lock(Mutex());
        qInstallMessageHandler(previous_);
        Active() = nullptr;
    }
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    // Every message, in order.
    QStringList Lines() const { return Of(nullptr); }
    // Messages of one level, in order.
    QStringList Critical() const {
        const QtMsgType critical = QtCriticalMsg;
        return Of(&critical);
    }
    bool Contains(const QString& text) const {
        for (const QString& line : Lines()) {
            if (line.contains(text)) return true;
        }
        return false;
    }

private:
    // A null type selects every message. The result is a copy, unaffected by later logging.
    QStringList Of(const QtMsgType* type) const {
        std::lock_guard<std::mutex> lock(Mutex());
        QStringList out;
        for (const auto& [t, text] : messages_) {
            if (type == nullptr || t == *type) out << text;
        }
        return out;
    }
    // Not recursive: logging through Qt while holding it would deadlock in Handler.
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static QtLogCapture*& Active() {
        static QtLogCapture* active = nullptr;
        return active;
    }
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
        std::lock_guard<std::mutex> lock(Mutex());
        if (Active() != nullptr) Active()->messages_.emplace_back(type, message);
    }

    QtMessageHandler previous_ = nullptr;
    std::vector<std::pair<QtMsgType, QString>> messages_;
};

}  // namespace tavric::testing
