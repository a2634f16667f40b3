/*
 * Creates and destroys the process-wide loggers and settings store, and forwards settings calls to
 * the store, doing nothing while none exists.
 */
#include "gentl/log/producer_logging.h"

#include <atomic>
#include <memory>
#include <new>

#include "gentl/log/glogger.h"
#include "gentl/log/hlogger.h"
#include "gentl/log/persistent_settings.h"

namespace GenTL {
namespace {

// Owned here between StartProducerLogging and StopProducerLogging, which the library's
// initialisation and close call under the library lock.
GLogger* g_glogger = nullptr;
HLogger* g_hlogger = nullptr;
// Atomic because the functions below load it without a lock; it covers the pointer only, so the
// store must not be deleted while a forwarded call runs.
std::atomic<PersistentSettings*> g_settings{nullptr};

}  // namespace

void StartProducerLogging() {
    if (!g_glogger) g_glogger = new (std::nothrow) GLogger();
    if (!g_hlogger) g_hlogger = new (std::nothrow) HLogger();
    // Created last, since its constructor reports a refused file through GLogger.
    if (!g_settings.load()) g_settings.store(new (std::nothrow) PersistentSettings());
}

void StopProducerLogging() {
    delete g_glogger;
    g_glogger = nullptr;
    delete g_hlogger;
    g_hlogger = nullptr;
    // Later callers see null before the destructor runs, which saves the file unless it was
    // refused on load.
    delete g_settings.exchange(nullptr);
}

PersistentSettings* CurrentPersistentSettings() { return g_settings.load(); }

void RestorePersistedDeviceSettings(const char* deviceKey, const StreamSelectorHandlers& map) {
    if (PersistentSettings* s = g_settings.load()) s->RestorePersistedDeviceSettings(deviceKey, map);
}

void PersistStreamSelector(const char* deviceKey, uint64_t address, const void* value, size_t size) {
    if (PersistentSettings* s = g_settings.load()) s->PersistStreamSelector(deviceKey, address, value, size);
}

}  // namespace GenTL
