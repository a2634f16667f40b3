#pragma once
// LogLines: the lines the producer's HAL log writes while it lives, collected from
// whichever thread logs them, for the RDMA tests to look for texts.

#include <mutex>
#include <string>
#include <vector>

#include "gentl/gvcp/hal_log.h"

namespace tavric::testing {

class LogLines {
public:
    LogLines() {
        GenTL::hal_log::SetTapForTesting([this](GenTL::hal_log::Level, const std::string& m) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(m);
        });
    }
    ~LogLines() { GenTL::hal_log::SetTapForTesting(nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::string All() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all;
    }
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    bool Contains(const std::string& part) { return Count(part) > 0; }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tavric::testing
