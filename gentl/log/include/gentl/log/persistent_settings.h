#pragma once
// Per-camera settings kept across library sessions in "persist.json" (current working
// directory): loaded at library initialisation, written back at library close.
// Today the only setting used is the last "StreamSelector" of each camera.
//
// Threads: every operation may be called from any thread; one mutex guards the
// document. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace GenTL {

inline constexpr uint64_t kStreamSelectorAddress = 0x1800;

// A "persist.json" larger than this, or nested deeper than this many objects and
// arrays, was not written by this code: it is refused on load (see below). The file
// this code writes nests two levels and grows by some 30 bytes per camera.
inline constexpr size_t kMaxPersistFileBytes = 1 << 20;
inline constexpr int kMaxPersistDepth = 64;

// The device register map's StreamSelector handlers. read(nullptr, &size) reports the
// value's size; write(buffer, size) applies a value. Results are ignored.
struct StreamSelectorHandlers {
    std::function<void(void* buffer, size_t* size)> read;
    std::function<void(const void* buffer, size_t size)> write;
};

class PersistentSettings {
public:
    // Loads "persist.json"; a missing or malformed file gives an empty document. A
    // file over kMaxPersistFileBytes or nested deeper than kMaxPersistDepth is
    // refused: the document starts empty, an error is logged, and the file is kept
    // as it is (it is not written at close), so nothing of it is ever copied.
    PersistentSettings();
    // Writes the document to "persist.json" (compact, keys sorted) unless the file was
    // refused on load; failures ignored.
    ~PersistentSettings();
    PersistentSettings(const PersistentSettings&) = delete;
    PersistentSettings& operator=(const PersistentSettings&) = delete;

    // Replays the stored StreamSelector of deviceKey through the handlers, or stores
    // {"StreamSelector":0} for a camera seen for the first time.
    void RestorePersistedDeviceSettings(const char* deviceKey, const StreamSelectorHandlers& map);
    // Records a register write of size bytes at address when it is the StreamSelector
    // register (signed 64-bit little-endian; fewer bytes are zero-extended).
    void PersistStreamSelector(const char* deviceKey, uint64_t address, const void* value, size_t size);

    // The document as it would be written (for tests and diagnostics).
    std::string Serialize() const;

private:
    nlohmann::json document_;
    std::string path_;
    mutable std::mutex mutex_;
    bool keepFile_ = false;  // the file was refused on load; set only by the constructor
};

// The process-wide instance made by StartProducerLogging (null outside a library
// session), and forwarding helpers that do nothing without one.
PersistentSettings* CurrentPersistentSettings();
void RestorePersistedDeviceSettings(const char* deviceKey, const StreamSelectorHandlers& map);
void PersistStreamSelector(const char* deviceKey, uint64_t address, const void* value, size_t size);

}  // namespace GenTL
