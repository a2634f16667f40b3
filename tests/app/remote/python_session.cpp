/*
 * Drives a Python client process as a line-based JSON conversation: requests go to its standard
 * input, and its standard output is sorted into answers and log entries. Nothing reads in the
 * background; output is taken in only while a call or a log wait is pumping, and both share the
 * same two queues. A log entry that arrives during a call is therefore kept for a later wait.
 */
#include "tests/app/remote/python_session.h"

#include <QProcessEnvironment>
#include <QStringList>

#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {

PythonSession::PythonSession(const std::string& address) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(HALOMETER_REMOTE_PY_MESSAGES));
    process_.setProcessEnvironment(env);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{QStringLiteral(HALOMETER_REMOTE_CLIENT), QStringLiteral("session"),
                               QString::fromStdString(address)});
    started_ = process_.waitForStarted(5000);
}

// End of input comes first, so the client can finish by itself; it is killed only after 5 s.
PythonSession::~PythonSession() {
    if (!started_) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

nlohmann::json PythonSession::Call(const std::string& method, const nlohmann::json& request,
                                   std::chrono::milliseconds deadline) {
    return Exchange({{"call", method}, {"request", request}}, deadline);
}

bool PythonSession::WatchLog() { return Exchange({{"watch", "log"}}, std::chrono::seconds(10)).contains("watching"); }

bool PythonSession::WaitForLog(const std::function<bool(const nlohmann::json&)>& match,
                               std::chrono::milliseconds deadline) {
    // Starts at the first entry kept, so one that arrived before this call matches too. Entries
    // stay in the list for later waits.
    size_t seen = 0;
    return PumpUntil(
               [&] {
                   ReadLines();
                   for (; seen < logs_.size(); ++seen)
                       if (match(logs_[seen])) return true;
                   // An exited client ends the wait early; seen then equals the list's size, which
                   // makes the result false.
                   return process_.state() == QProcess::NotRunning;
               },
               deadline) &&
           seen < logs_.size();
}

std::string PythonSession::Errors() { return process_.readAllStandardError().toStdString(); }

nlohmann::json PythonSession::Exchange(const nlohmann::json& line, std::chrono::milliseconds deadline) {
    const nlohmann::json none = {{"code", "NO_ANSWER"}, {"details", ""}, {"reply", nlohmann::json::object()}};
    if (!started_) return none;
    process_.write(QByteArray::fromStdString(line.dump() + "\n"));
    const bool answered = PumpUntil(
        [&] {
            ReadLines();
            return !answers_.empty() || process_.state() == QProcess::NotRunning;
        },
        deadline);
    // The wait also succeeds when the process has exited, possibly without an answer.
    if (!answered || answers_.empty()) return none;
    nlohmann::json answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

void PythonSession::ReadLines() {
    process_.waitForReadyRead(0);
    // A read may end inside a line: after `{"a":1}\n{"b"` the rest, `{"b"`, stays here until its
    // newline comes.
    partial_ += process_.readAllStandardOutput();
    for (int end = partial_.indexOf('\n'); end >= 0; end = partial_.indexOf('\n')) {
        const QByteArray text = partial_.left(end);
        partial_.remove(0, end + 1);
        // Without exceptions, a line that is not JSON comes back discarded and is skipped.
        nlohmann::json item = nlohmann::json::parse(text.toStdString(), nullptr, false);
        if (item.is_discarded()) continue;
        if (item.contains("log"))
            logs_.push_back(std::move(item["log"]));
        else
            answers_.push_back(std::move(item));
    }
}

}  // namespace tavric::testing
