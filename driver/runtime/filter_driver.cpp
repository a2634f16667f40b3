/*
 * Holds the process's single filter registration behind a mutex, with a status that can be armed
 * to fail the next attempt. Registering validates the characteristics and stores a copy, which
 * AttachModule later reads through RegisteredFilterDriver. Deregistering detaches the modules
 * before it deletes the registration.
 */
#include "driver/runtime/filter_driver.h"

#include "driver/runtime/filter_module.h"

#include <mutex>

namespace lwf::rt {

struct FilterDriver {
    RegisteredFilter registration;
};

namespace {

struct Filters {
    std::mutex mutex;
    NTSTATUS failNext = STATUS_SUCCESS;
    FilterDriver* registered = nullptr;
};

Filters& TheFilters() {
    // Never deleted, so it stays usable while other statics are destroyed at exit.
    static Filters* f = new Filters;
    return *f;
}

}  // namespace

NTSTATUS RegisterFilterDriver(DriverObject* driver, void* context, const FilterDriverCharacteristics& c,
                              FilterDriverHandle* handle) {
    *handle = nullptr;
    // Versions 6.20 and 7.0 pass, 6.19 does not. A call refused here leaves an armed failure in
    // place for the next well-formed one.
    if (c.header.type != NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS ||
        c.header.revision != NDIS_FILTER_CHARACTERISTICS_REVISION_2 ||
        c.header.size != NDIS_SIZEOF_FILTER_DRIVER_CHARACTERISTICS_REVISION_2 || c.majorNdisVersion < 6 ||
        (c.majorNdisVersion == 6 && c.minorNdisVersion < 20) || c.friendlyName.empty() || c.uniqueName.empty() ||
        c.serviceName.empty())
        return STATUS_INVALID_PARAMETER;
    Filters& f = TheFilters();
    std::lock_guard<std::mutex> g(f.mutex);
    if (f.failNext != STATUS_SUCCESS) {
        const NTSTATUS s = f.failNext;
        f.failNext = STATUS_SUCCESS;
        return s;
    }
    if (f.registered) return STATUS_OBJECT_NAME_COLLISION;
    f.registered = new FilterDriver{{driver, context, c}};
    *handle = f.registered;
    return STATUS_SUCCESS;
}

void DeregisterFilterDriver(FilterDriverHandle handle) {
    // Done before the mutex is taken, so the driver's pause and detach handlers don't run under
    // it.
    if (handle)
        for (NdisFilterHandle module : AttachedModules()) DetachModule(module);
    Filters& f = TheFilters();
    std::lock_guard<std::mutex> g(f.mutex);
    if (!handle || handle != f.registered) return;
    delete f.registered;
    f.registered = nullptr;
}

void FailNextFilterRegistration(NTSTATUS status) {
    Filters& f = TheFilters();
    std::lock_guard<std::mutex> g(f.mutex);
    f.failNext = status;
}

// Returns a copy, whose characteristics stay usable after the registration is deleted.
std::optional<RegisteredFilter> RegisteredFilterDriver() {
    Filters& f = TheFilters();
    std::lock_guard<std::mutex> g(f.mutex);
    if (!f.registered) return std::nullopt;
    return f.registered->registration;
}

}  // namespace lwf::rt
