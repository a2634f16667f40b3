/*
 * Connects the SDK to a log bus and passes the records it receives on to three sinks. The
 * constructor reads the configuration, joins the bus, registers this object for the callbacks and
 * starts the wanted sinks; a failure on the way undoes the bus part. A null bus_ afterwards means
 * there is nothing to leave, and the destructor then only stops the sinks.
 */
#include "sdk/foundation/ALogger.h"

#include <cstring>

#include "gentl/log/log_config.h"
#include "gentl/log/log_record.h"
#include "sdk/foundation/SdkLog.h"

namespace Pellix {

ALogger::ALogger() {
    threshold_ = 400;
    bool sending = false, receiving = false;
    ITavricLog* bus = nullptr;
    try {
        // Read before the bus exists, so a failure here leaves bus null and the handler has
        // nothing to remove.
        const nlohmann::json config = GenTL::ReadLogConfig();
        bus = TavricLog::Init();
        bus_ = bus;
        SetLogBus(bus);
        receivePort_ = GenTL::ReadConfigPort(config, "pellix_in");
        sendPort_ = GenTL::ReadConfigPort(config, "pellix_out");
        threshold_ = GenTL::ReadConfigLevel(config, "pellix");
        bus->AddSender(sendPort_);
        sending = true;
        bus->AddDestination(receivePort_);
        bus->AddDestination(GenTL::ReadConfigPort(config, "pv_in"));
        bus->AddReceiver(receivePort_);
        receiving = true;
        bus->RegisterLogFn(this);
        bus->RegisterFilterFn(this);
        bus->RegisterFilterOutFn(this);
        // A missing key or a value that is not a boolean throws here, with the bus already in use;
        // the handler then takes it down again.
        const nlohmann::json& logging = config.at("logging");
        if (logging.at("console").get<bool>()) console_.Start();
        if (logging.at("json").get<bool>()) json_.Start();
        if (logging.at("file").get<bool>()) text_.Start();
    } catch (...) {
        (void)TakeLogBus();
        bus_ = nullptr;
        if (bus) {
            try {
                // The two flags limit the undoing to the registrations that were really made.
                if (receiving) bus->RemoveReceiver(receivePort_);
                if (sending) bus->RemoveSender(sendPort_);
            } catch (...) {
            }
            TavricLog::Deinit(bus);
        }
    }
    // Sinks not started by now never run: they take nothing more.
    json_.Close();
    console_.Close();
    text_.Close();
}

ALogger::~ALogger() {
    if (bus_) {
        // Out of reach of the SDK's senders first, so no send can use the bus
        // while it goes away.
        (void)TakeLogBus();
        try {
            bus_->RemoveReceiver(receivePort_);
            bus_->RemoveSender(sendPort_);
        } catch (...) {
        }
        TavricLog::Deinit(bus_);
        bus_ = nullptr;
    }
    json_.Stop();
    console_.Stop();
    text_.Stop();
}

void ALogger::Log(const char* text) {
    json_.Push(text);
    console_.Push(text);
    text_.Push(text);
}

bool ALogger::Filter(const char*) { return true; }

bool ALogger::FilterOut(const char* text) {
    if (!text) return false;
    const auto level = GenTL::ReadRecordLevel(std::string_view(text, std::strlen(text)));
    // With a threshold of 400 a record of level 400 is sent and one of 500 is held back. A record
    // without a readable level is dropped.
    return level && threshold_ >= *level;
}

}  // namespace Pellix
