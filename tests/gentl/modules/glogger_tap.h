#pragma once
// The records the producer's GenTL logger sends, received where the SDK would
// receive them: a private network namespace, a logging configuration in the
// current directory, a real GLogger and a UDP socket on its destination port.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gentl/log/glogger.h"
#include "netns/netns_pair.h"
#include "support/bus_test_support.h"
#include "support/scoped_work_dir.h"

namespace tavric::testing {

class GLoggerTap {
public:
    struct Record {
        int level = 0;
        std::string message;
    };

    // Null with *why when no private namespace can be had here. Call it in a
    // directory of the test's own (it writes "tavric_log.conf").
    static std::unique_ptr<GLoggerTap> Start(std::string* why) {
        if (!EnterPrivateNetns(why)) return nullptr;
        auto tap = std::unique_ptr<GLoggerTap>(new GLoggerTap);
        tap->sdk_ = std::make_unique<RawSocket>(0);
        tap->viewer_ = std::make_unique<RawSocket>(0);
        const auto free = FreePorts(3);
        const nlohmann::json config = {{"ports",
                                        {{"gentl_out", free[0]},
                                         {"hal_out", free[1]},
                                         {"pellix_in", tap->sdk_->Port()},
                                         {"pv_in", tap->viewer_->Port()},
                                         {"pellix_out", free[2]}}},
                                       {"levels", {{"gentl", 600}, {"hal", 600}, {"pellix", 400}}},
                                       {"logging", {{"console", false}, {"json", false}, {"file", false}}}};
        WriteFile("tavric_log.conf", config.dump());
        tap->logger_ = std::make_unique<GenTL::GLogger>();
        if (!GenTL::GLogger::IsLogging()) {
            *why = "the GenTL logger did not start";
            return nullptr;
        }
        return tap;
    }

    // The records that arrive until none follows within quiet (bounded by the
    // first wait of up to 2 s).
    std::vector<Record> Take(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
        std::vector<Record> records;
        std::chrono::milliseconds wait = std::chrono::milliseconds(2000);
        while (auto d = sdk_->Receive(wait)) {
            const nlohmann::json j = nlohmann::json::parse(d->bytes, nullptr, false);
            if (j.is_object()) records.push_back({j.value("level", 0), j.value("message", std::string())});
            wait = quiet;
        }
        return records;
    }

private:
    GLoggerTap() = default;
    std::unique_ptr<RawSocket> sdk_, viewer_;
    std::unique_ptr<GenTL::GLogger> logger_;
};

}  // namespace tavric::testing
