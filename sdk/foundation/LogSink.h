#pragma once
// One output of the SDK logger: a queue of received record texts and the thread
// that writes them to the console, a JSON file or a text file.
//
// A sink is pending until its logger decides (Start, or Close without start),
// running, or stopped. Records are queued while it is pending or running, so a
// record that arrives while the logger is still starting its sinks is written once
// the sink runs; Close drops the queue of a sink that never started and from then
// on it takes nothing, so no queue grows without a reader.
//
// JSON file "pellix_<YYYYMMDDhhmmss>.log.json": one array, a record per line, each
// after a tab; a text that is no JSON object is written as a JSON string, so the
// file stays valid JSON. Text file "pellix_<stamp>.log" and the console: one
// formatted line per record (FormatLogLine); a text that cannot be formatted is
// written as it came, on a line of its own. A file name already taken (a restart in
// the same second) gets a suffix "_1", "_2" ... so earlier files are kept. A file
// that cannot be opened leaves the sink running, discarding its records.
//
// Threads: Push from the bus's log thread, Start/Stop/Close from the logger's
// owner; the sink thread holds the mutex only to wait, take one text out or read
// the stop flag; writing happens without it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace Pellix {

class LogSink {
public:
    enum class Kind { JsonFile, Console, TextFile };

    explicit LogSink(Kind kind) : kind_(kind) {}
    ~LogSink();  // stops the thread
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void Start();
    // A pending sink takes nothing more and drops its queue; a running one stays.
    void Close();
    // Sets the stop flag and joins: everything queued before is written first.
    void Stop();
    void Push(const char* text);

private:
    enum class State { Pending, Running, Off };

    void Run();
    std::string OpenName(const char* extension) const;

    const Kind kind_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;  // guarded by mutex_
    bool stop_ = false;              // guarded by mutex_
    State state_ = State::Pending;   // guarded by mutex_
    std::thread thread_;             // Start/Stop only
};

}  // namespace Pellix
