#pragma once
// Catches what the producer's GenTL logger (GLogger) sends: moves the calling thread
// into a private loopback namespace, works in a temporary directory with a
// "tavric_log.conf" that aims the logger at a socket of the test, and reads the
// records' messages from it. Threads started afterwards log into the same socket.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gentl/log/glogger.h"
#include "netns/netns_pair.h"
#include "support/bus_test_support.h"
#include "support/scoped_work_dir.h"

namespace tavric::testing {

class GLogCapture {
public:
    // False with *why when no private namespace can be made.
    bool Start(std::string* why) {
        if (!EnterPrivateNetns(why)) return false;
        dir_ = std::make_unique<ScopedWorkDir>();
        sdk_ = std::make_unique<RawSocket>(0);
        viewer_ = std::make_unique<RawSocket>(0);
        const auto free = FreePorts(2);
        const nlohmann::json config = {
            {"ports",
             {{"gentl_out", free[0]}, {"hal_out", free[1]}, {"pellix_in", sdk_->Port()}, {"pv_in", viewer_->Port()}}},
            {"levels", {{"gentl", 600}, {"hal", 0}}}};
        WriteFile("tavric_log.conf", config.dump());
        logger_ = std::make_unique<GenTL::GLogger>();
        if (!GenTL::GLogger::IsLogging()) {
            *why = "the GenTL logger did not start";
            return false;
        }
        return true;
    }
    ~GLogCapture() {
        logger_.reset();
        sdk_.reset();
        viewer_.reset();
        dir_.reset();
    }

    // The messages that arrive until none follows within quiet.
    std::vector<std::string> Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
        std::vector<std::string> messages;
        while (auto d = sdk_->Receive(quiet)) {
            const auto record = nlohmann::json::parse(d->bytes, nullptr, false);
            if (record.is_object() && record.contains("message"))
                messages.push_back(record["message"].get<std::string>());
        }
        return messages;
    }
    static bool Has(const std::vector<std::string>& messages, const std::string& message) {
        for (const auto& m : messages)
            if (m == message) return true;
        return false;
    }

private:
    std::unique_ptr<ScopedWorkDir> dir_;
    std::unique_ptr<RawSocket> sdk_, viewer_;
    std::unique_ptr<GenTL::GLogger> logger_;
};

}  // namespace tavric::testing
