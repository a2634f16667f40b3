/*
 * Keeps a copy of each message the GVCP logger passes to its tap, from construction to
 * destruction. The tap appends under a mutex, and each query searches a snapshot taken under the
 * same mutex, so logging can go on in other threads meanwhile.
 */
#pragma once
// Collects what the GVCP layer logs while it lives.

#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gentl/gvcp/hal_log.h"

namespace tavric::testing {
using namespace GenTL;

class LogCapture {
public:
    using Record = std::pair<hal_log::Level, std::string>;
    LogCapture() {
        // The tap holds this. The mutex member rules out copying and moving, so the pointer stays
        // good until the destructor clears the tap.
        hal_log::SetTapForTesting([this](hal_log::Level l, const std::string& m) {
            std::lock_guard<std::mutex> g(mutex_);
            records_.emplace_back(l, m);
        });
    }
    ~LogCapture() { hal_log::SetTapForTesting(nullptr); }
    std::vector<Record> Records() {
        std::lock_guard<std::mutex> g(mutex_);
        return records_;
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> m;
        for (auto& r : Records()) m.push_back(r.second);
        return m;
    }
    bool Contains(hal_log::Level level, const std::string& message) {
        for (auto& r : Records())
            if (r.first == level && r.second == message) return true;
        return false;
    }
    // True when a record of level holds every one of parts.
    bool ContainsAll(hal_log::Level level, std::initializer_list<std::string> parts) {
        for (auto& r : Records()) {
            if (r.first != level) continue;
            bool all = true;
            // An empty list of parts leaves this true, so the first record of the level matches.
            for (const auto& p : parts) all = all && r.second.find(p) != std::string::npos;
            if (all) return true;
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace tavric::testing
