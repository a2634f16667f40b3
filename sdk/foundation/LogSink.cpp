/*
 * Runs one log output as a producer-consumer pair: Push queues texts under the mutex and wakes the
 * thread, and Run takes them out one at a time and writes them in order of arrival. The state
 * decides whether texts are queued, and stop_ ends the thread once the queue is empty. A sink
 * starts at most once, because no path leads back to Pending.
 */
#include "sdk/foundation/LogSink.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sdk/foundation/LogLine.h"

namespace Pellix {
namespace {

// The record exactly as received when it is a JSON object, else a JSON string.
std::string JsonElement(const std::string& text) {
    // The false argument turns off exceptions: bad JSON gives a discarded value instead.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) return text;
    // Invalid UTF-8 is replaced rather than thrown on, since an exception leaving the sink thread
    // would end the process. The -1 indent keeps the element on one line.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Line(const std::string& text) {
    try {
        return FormatLogLine(text);
    } catch (...) {
        return text + "\n";
    }
}

}  // namespace

LogSink::~LogSink() { Stop(); }

void LogSink::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Pending) return;
    stop_ = false;
    state_ = State::Running;
    thread_ = std::thread([this] { Run(); });
}

void LogSink::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Pending) return;
    state_ = State::Off;
    queue_.clear();
}

void LogSink::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        if (state_ == State::Pending) queue_.clear();
        // A running sink keeps its state; stop_ alone makes Push refuse new texts while the thread
        // drains the queue.
        if (state_ != State::Running) state_ = State::Off;
    }
    wake_.notify_all();
    // The join happens outside the lock because Run needs the mutex to finish. A second Stop, such
    // as the destructor's, finds nothing to join.
    if (thread_.joinable()) thread_.join();
}

void LogSink::Push(const char* text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Off || stop_) return;
        queue_.emplace_back(text ? text : "");
    }
    wake_.notify_all();
}

std::string LogSink::OpenName(const char* extension) const {
    const std::string base = "pellix_" + GetTimestampString();
    std::string name = base + extension;
    std::error_code ec;
    // Tries the plain name first, then the suffixes from _1 up to _999.
    for (int i = 1; std::filesystem::exists(name, ec) && i < 1000; ++i)
        name = base + "_" + std::to_string(i) + extension;
    return name;
}

void LogSink::Run() {
    std::ofstream file;
    if (kind_ == Kind::JsonFile) {
        file.open(OpenName(".log.json"), std::ios::out | std::ios::trunc);
        file << "[\n";
        file.flush();
    } else if (kind_ == Kind::TextFile) {
        file.open(OpenName(".log"), std::ios::out | std::ios::trunc);
    }
    bool first = true;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || stop_; });
        }
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) break;
                text = std::move(queue_.front());
                queue_.pop_front();
            }
            // Empty texts, including a null given to Push, are dropped before first changes, so
            // they leave no stray comma in the array.
            if (text.empty()) continue;
            switch (kind_) {
                case Kind::JsonFile:
                    // The comma goes before each record except the first, so the closing bracket
                    // never follows a trailing comma.
                    if (!first) file << ",\n";
                    file << "\t" << JsonElement(text);
                    file.flush();
                    break;
                case Kind::Console: {
                    const std::string line = Line(text);
                    std::fwrite(line.data(), 1, line.size(), stdout);
                    std::fflush(stdout);
                    break;
                }
                case Kind::TextFile:
                    file << Line(text);
                    file.flush();
                    break;
            }
            first = false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Push refuses texts once stop_ is set, so an empty queue seen under this lock stays empty
        // and no accepted text is left behind.
        if (stop_ && queue_.empty()) break;
    }
    if (kind_ == Kind::JsonFile) file << "\n]";
    file.close();
}

}  // namespace Pellix
