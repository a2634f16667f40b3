#include "gentl/log/persistent_settings.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "gentl/log/glogger.h"

namespace GenTL {
namespace {

constexpr const char* kPersistFileName = "persist.json";
constexpr const char* kStreamSelectorKey = "StreamSelector";

// A stored "StreamSelector" as a signed 64-bit value; false for anything else.
bool ReadStoredSelector(const nlohmann::json& v, int64_t* out) {
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        *out = static_cast<int64_t>(v.get<uint64_t>());
        return true;
    }
    if (v.is_number_integer()) {
        *out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Bounds exclusive of 2^63, which a double represents exactly.
        if (!(d > -9223372036854775808.0 - 1.0 && d < 9223372036854775808.0)) return false;
        *out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

// Why a file was refused; thrown out of the parse as soon as it is known.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses text, refusing it the moment an object or array opens deeper than
// kMaxPersistDepth, so that no deep value is ever built.
nlohmann::json ParseBounded(const std::string& text) {
    return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxPersistDepth)
            throw Refused("nested deeper than " + std::to_string(kMaxPersistDepth) + " levels");
        return true;
    });
}

std::string Dump(const nlohmann::json& document) {
    // A key that is not valid UTF-8 (a camera's raw serial number) is written with
    // replacement characters rather than failing the whole save.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

PersistentSettings::PersistentSettings() : document_(nlohmann::json::object()), path_(kPersistFileName) {
    std::lock_guard<std::mutex> g(mutex_);
    try {
        std::ifstream in(path_, std::ios::binary);
        if (!in.is_open()) return;
        // Read in chunks, stopping once past the limit, whatever the file's size.
        std::string text;
        char chunk[4096];
        while (text.size() <= kMaxPersistFileBytes && in.read(chunk, sizeof chunk).gcount() > 0)
            text.append(chunk, static_cast<size_t>(in.gcount()));
        in.close();
        if (text.size() > kMaxPersistFileBytes)
            throw Refused("larger than " + std::to_string(kMaxPersistFileBytes) + " bytes");
        // The lines are joined without their breaks, as they always were read.
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        nlohmann::json parsed = ParseBounded(text);
        // A top level other than an object (null included) counts as an empty document.
        if (parsed.is_object()) document_ = std::move(parsed);
    } catch (const Refused& e) {
        document_ = nlohmann::json::object();
        keepFile_ = true;
        const std::string message = std::string("PersistentSettings: ") + kPersistFileName + " refused (" + e.what() +
                                    "): starting without stored selections; the file is left as it is and "
                                    "this session's selections are not saved";
        GLogger::LogError("", message.c_str());
    } catch (...) {
        document_ = nlohmann::json::object();
    }
}

PersistentSettings::~PersistentSettings() {
    if (keepFile_) return;  // refused on load: the file stays as it is for its owner
    try {
        std::lock_guard<std::mutex> g(mutex_);
        const std::string text = Dump(document_);
        std::ofstream out(path_, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!out.is_open()) return;
        out << text;
        out.flush();
    } catch (...) {
        // The changes of this session are lost; the library still closes.
    }
}

std::string PersistentSettings::Serialize() const {
    std::lock_guard<std::mutex> g(mutex_);
    return Dump(document_);
}

void PersistentSettings::RestorePersistedDeviceSettings(const char* deviceKey, const StreamSelectorHandlers& map) {
    if (!deviceKey) return;
    try {
        nlohmann::json device;
        bool known = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            const auto it = document_.find(deviceKey);
            if (it != document_.end() && it->is_object()) {
                device = *it;
                known = true;
            }
        }
        if (!known) {
            std::lock_guard<std::mutex> g(mutex_);
            document_[deviceKey] = nlohmann::json{{kStreamSelectorKey, 0}};
            return;
        }
        for (const auto& [name, value] : device.items()) {
            int64_t selector = 0;
            if (name != kStreamSelectorKey || !ReadStoredSelector(value, &selector)) continue;
            if (!map.read || !map.write) continue;
            size_t size = 0;
            map.read(nullptr, &size);
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(selector) >> (8 * i));
            map.write(bytes, std::min(size, sizeof bytes));
        }
    } catch (...) {
        // Opening the device goes on with its default selection.
    }
}

void PersistentSettings::PersistStreamSelector(const char* deviceKey, uint64_t address, const void* value,
                                               size_t size) {
    if (address != kStreamSelectorAddress || !deviceKey || !value) return;
    uint64_t raw = 0;
    const auto* bytes = static_cast<const uint8_t*>(value);
    for (size_t i = 0; i < std::min<size_t>(size, 8); ++i) raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    const auto selector = static_cast<int64_t>(raw);
    try {
        std::lock_guard<std::mutex> g(mutex_);
        nlohmann::json& device = document_[deviceKey];
        if (!device.is_object()) device = nlohmann::json::object();
        device[kStreamSelectorKey] = selector;
    } catch (...) {
        // The register write goes on; only the remembered value is lost.
    }
}

}  // namespace GenTL
