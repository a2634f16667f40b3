/*
 * Models event tracing inside the process. Providers register with a callback, sessions say which
 * providers are enabled, and manifests supply message texts. A written event goes from its handle
 * to the provider's GUID, from there to a message, and then to the in-memory list and, if one is
 * open, the trace file. All state sits behind one mutex, which is released before a provider's
 * callback runs, since that callback may write events or register and would otherwise deadlock.
 */
#include "driver/runtime/event_tracing.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace lwf::rt {
namespace {

struct Provider {
    Guid guid;
    EnableCallback callback = nullptr;
    void* context = nullptr;
};

struct Session {
    uint8_t level = 0;
    uint64_t any = 0;
    uint64_t all = 0;
};

struct Tracing {
    std::mutex mutex;
    uint64_t nextHandle = 1;
    std::map<uint64_t, Provider> providers;
    std::vector<std::pair<Guid, std::vector<ManifestEvent>>> manifests;
    std::vector<std::pair<Guid, Session>> sessions;
    std::vector<WrittenEvent> written;
    FILE* traceFile = nullptr;
    NTSTATUS failNext = STATUS_SUCCESS;
    int softwareTracing = 0;

    std::optional<Session> SessionOf(const Guid& g) {
        for (auto& [guid, s] : sessions)
            if (guid == g) return s;
        return std::nullopt;
    }
    // An unknown provider or event id gives an empty message; EtwWrite still records the event
    // with its values.
    std::string MessageOf(const Guid& g, uint16_t id) {
        for (auto& [guid, events] : manifests)
            if (guid == g)
                for (auto& e : events)
                    if (e.id == id) return e.message;
        return {};
    }
};

Tracing& TheTracing() {
    static Tracing* t = new Tracing;
    return *t;
}

// Replaces %1 to %9 with the decimal values at those positions: "port %1 of %2" with 80 and 3
// gives "port 80 of 3". A position beyond the values yields nothing, other percent signs are
// copied, and just one digit is read, so "%10" is the first value followed by a 0.
std::string Format(const std::string& message, const std::vector<uint64_t>& values) {
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(message[i + 1] - '1');
            if (n < values.size()) out += std::to_string(values[n]);
            ++i;
            continue;
        }
        out.push_back(message[i]);
    }
    return out;
}

}  // namespace

// Handles count from 1, so the 0 left by a failed registration matches no provider.
NTSTATUS EtwRegister(const Guid& provider, EnableCallback callback, void* context, uint64_t* handle) {
    *handle = 0;
    Tracing& t = TheTracing();
    std::optional<Session> session;
    {
        std::lock_guard<std::mutex> g(t.mutex);
        if (t.failNext != STATUS_SUCCESS) {
            const NTSTATUS s = t.failNext;
            t.failNext = STATUS_SUCCESS;
            return s;
        }
        *handle = t.nextHandle++;
        t.providers[*handle] = {provider, callback, context};
        // A session may be enabled before its provider exists, as main does when tracing from the
        // start. The copy taken here lets the callback report that session once the lock is
        // released; the handle is already stored by then, so the callback can write with it.
        session = t.SessionOf(provider);
    }
    if (session && callback)
        callback(provider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, session->level, session->any, session->all, context);
    return STATUS_SUCCESS;
}

NTSTATUS EtwUnregister(uint64_t handle) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    return t.providers.erase(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS EtwWrite(uint64_t handle, const EventDescriptor& descriptor, const Guid*, uint32_t count,
                  const EventDataItem* items) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    auto p = t.providers.find(handle);
    if (p == t.providers.end()) return STATUS_INVALID_HANDLE;
    WrittenEvent e;
    e.descriptor = descriptor;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        // Takes at most eight bytes into a zeroed integer. On a little-endian machine a two-byte
        // item holding 80 therefore reads as 80; a longer item keeps its first eight bytes.
        std::memcpy(&v, items[i].data, items[i].size < sizeof v ? items[i].size : sizeof v);
        e.values.push_back(v);
    }
    e.text = Format(t.MessageOf(p->second.guid, descriptor.id), e.values);
    if (t.traceFile) {
        std::fprintf(t.traceFile, "%s\n", e.text.c_str());
        // Flushing after each event lets a reader follow the file and keeps the lines if the
        // process ends abruptly.
        std::fflush(t.traceFile);
    }
    t.written.push_back(std::move(e));
    return STATUS_SUCCESS;
}

// Describing a provider again replaces its whole list, it does not merge the events.
void DescribeProvider(const Guid& provider, std::vector<ManifestEvent> events) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    for (auto& [guid, list] : t.manifests)
        if (guid == provider) {
            list = std::move(events);
            return;
        }
    t.manifests.emplace_back(provider, std::move(events));
}

namespace {
// Returns copies, so the callbacks can be called after unlocking even if a provider unregisters
// meanwhile. The caller holds the mutex.
std::vector<Provider> ProvidersOf(Tracing& t, const Guid& guid) {
    std::vector<Provider> out;
    for (auto& [h, p] : t.providers)
        if (p.guid == guid) out.push_back(p);
    return out;
}
}  // namespace

// Keeps one session per provider, overwriting its level and masks when enabled again. Providers
// already registered are told now, later ones by EtwRegister.
void EnableTraceSession(const Guid& provider, uint8_t level, uint64_t any, uint64_t all) {
    Tracing& t = TheTracing();
    std::vector<Provider> targets;
    {
        std::lock_guard<std::mutex> g(t.mutex);
        bool found = false;
        for (auto& [guid, s] : t.sessions)
            if (guid == provider) {
                s = {level, any, all};
                found = true;
            }
        if (!found) t.sessions.emplace_back(provider, Session{level, any, all});
        targets = ProvidersOf(t, provider);
    }
    for (const Provider& p : targets)
        if (p.callback) p.callback(p.guid, EVENT_CONTROL_CODE_ENABLE_PROVIDER, level, any, all, p.context);
}

// The session is removed before the callbacks run, so a provider registering from then on is not
// enabled. The providers themselves stay registered.
void DisableTraceSession(const Guid& provider) {
    Tracing& t = TheTracing();
    std::vector<Provider> targets;
    {
        std::lock_guard<std::mutex> g(t.mutex);
        for (auto it = t.sessions.begin(); it != t.sessions.end();)
            it = it->first == provider ? t.sessions.erase(it) : it + 1;
        targets = ProvidersOf(t, provider);
    }
    for (const Provider& p : targets)
        if (p.callback) p.callback(p.guid, EVENT_CONTROL_CODE_DISABLE_PROVIDER, 0, 0, 0, p.context);
}

// Closes the former file first; an empty path thus just ends file output and counts as success.
// Mode "a" appends to earlier content and "e" keeps the descriptor from being inherited across
// exec. If opening fails, events go on being recorded in memory.
bool SetTraceFile(const std::string& path) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    if (t.traceFile) std::fclose(t.traceFile);
    t.traceFile = nullptr;
    if (path.empty()) return true;
    t.traceFile = std::fopen(path.c_str(), "ae");
    return t.traceFile != nullptr;
}

std::vector<WrittenEvent> WrittenEvents() {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    return t.written;
}

void ClearWrittenEvents() {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    t.written.clear();
}

// Applies to one registration: EtwRegister resets the status as it returns it.
void FailNextEtwRegistration(NTSTATUS status) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    t.failNext = status;
}

size_t RegisteredProviders() {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    return t.providers.size();
}

// Start and cleanup are counted, so a balanced pair brings ActiveSoftwareTracing back to its
// earlier value.
void WppInitTracing(DriverObject*) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    ++t.softwareTracing;
}

void WppCleanup(DriverObject*) {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    --t.softwareTracing;
}

int ActiveSoftwareTracing() {
    Tracing& t = TheTracing();
    std::lock_guard<std::mutex> g(t.mutex);
    return t.softwareTracing;
}

}  // namespace lwf::rt
