#pragma once
// The frame every exported GenTL function follows, built once:
//   1. initialisation check: -1002 "GenTL::GCInitLib() must be called before any
//      other function" (fresh raise), also once GCCloseLib has begun; the call then
//      counts as inside the library until the frame returns;
//   2. handle check: ValidateHandle, then the function's line with the code's name
//      chained above the validation text; the call then counts as inside the
//      handle's module until the frame returns (InsideModule), so the module's close
//      waits for it;
//   3. type check: a dynamic downcast of the handle's module to the required type;
//   4. one module call with the function's remaining arguments;
//   5. result.
// Two forms differ in steps 3 and 5:
//   - chained (system and interface functions): a wrong module type is a fresh
//     raise of -1006 with the function's cast text; a failed module call gets the
//     function's line with the code's name chained above the module's error;
//   - pass-through (port, event, device, data-stream functions): a wrong type
//     stores the bare error (-1006, "Invalid Handle"); the module's result is
//     returned unchanged.
// Error lines carry the C function's qualified name and the line of the call site
// (GENTL_CALL_SITE). No exception leaves a frame: an escaping one is recorded and
// turned into -1021 (out of memory) or -1001.

#include <new>
#include <string>
#include <utility>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/ibase_module.h"

namespace GenTL {

struct CallSite {
    const char* function;  // "GenTL::IFClose"
    int line;
};

#define GENTL_CALL_SITE(function) (::GenTL::CallSite{(function), __LINE__})

inline constexpr const char* kNotInitializedText = "GenTL::GCInitLib() must be called before any other function";

// Runs body (returning GC_ERROR) and keeps every exception inside.
template <class Body>
GC_ERROR Guarded(const CallSite& site, Body&& body) noexcept {
    GC_ERROR code = GC_ERR_ERROR;
    std::string text = "unexpected exception";
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        code = GC_ERR_OUT_OF_MEMORY;
        text = "out of memory";
    } catch (const std::exception& e) {
        try {
            text += std::string(": ") + e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        RaiseError(code, site.function, site.line, text);
    } catch (...) {
    }
    return code;
}

// Step 1: the library is initialised and not being closed; the call then counts as
// inside the library until the guard goes (GCCloseLib waits for it).
class InsideCall {
public:
    // A call that waits on an event is not counted: the event's own retirement ends
    // such a wait and waits for it to leave, as GCCloseLib closes the modules.
    enum class Counted { kYes, kNo };
    explicit InsideCall(const CallSite& site, Counted counted = Counted::kYes)
        : entered_(counted == Counted::kYes ? EnterCall() : CanEnterCall()),
          counted_(counted == Counted::kYes && entered_),
          refused_(entered_ ? GC_ERR_SUCCESS
                            : RaiseError(GC_ERR_NOT_INITIALIZED, site.function, site.line, kNotInitializedText)) {}
    ~InsideCall() {
        if (counted_) LeaveCall();
    }
    InsideCall(const InsideCall&) = delete;
    InsideCall& operator=(const InsideCall&) = delete;
    GC_ERROR Refused() const { return refused_; }

private:
    const bool entered_;
    const bool counted_;
    const GC_ERROR refused_;
};

// Step 2.
inline GC_ERROR CheckHandle(const CallSite& site, const void* handle) {
    const GC_ERROR rc = ValidateHandle(handle);
    if (rc == GC_ERR_SUCCESS) return rc;
    return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
}

// Step 2 of a counted call: the handle check, after which the call counts as inside
// the handle's module (and those enclosing it) until the guard goes; a close of the
// module waits for it, and refuses the calls that come once it has begun (-1006).
class InsideModule {
public:
    InsideModule(const CallSite& site, const void* handle) : refused_(EnterModuleCall(handle, &module_)) {
        if (refused_) refused_ = ChainError(refused_, site.function, site.line, ErrorCodeToName(refused_));
    }
    ~InsideModule() { LeaveModuleCall(module_); }
    InsideModule(const InsideModule&) = delete;
    InsideModule& operator=(const InsideModule&) = delete;
    GC_ERROR Refused() const { return refused_; }

private:
    IBaseModule* module_ = nullptr;
    GC_ERROR refused_;
};

// Step 3's downcast; null for a module of another type (or none).
template <class Required>
Required* ModuleAs(const void* handle) {
    return dynamic_cast<Required*>(HandleModule(handle));
}

// The chained frame: call(Required&) -> GC_ERROR.
template <class Required, class Call>
GC_ERROR ChainedFrame(const CallSite& site, void* handle, const char* castText, Call&& call) noexcept {
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        const InsideModule within(site, handle);
        if (const GC_ERROR rc = within.Refused()) return rc;
        Required* module = ModuleAs<Required>(handle);
        if (!module) return RaiseError(GC_ERR_INVALID_HANDLE, site.function, site.line, castText);
        const GC_ERROR rc = call(*module);
        if (rc != GC_ERR_SUCCESS) return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
        return GC_ERR_SUCCESS;
    });
}

// The pass-through frame: call(Required&) -> GC_ERROR, returned unchanged.
template <class Required, class Call>
GC_ERROR PassThroughFrame(const CallSite& site, void* handle, Call&& call,
                          InsideCall::Counted counted = InsideCall::Counted::kYes) noexcept {
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site, counted);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        if (counted == InsideCall::Counted::kNo) {
            if (const GC_ERROR rc = CheckHandle(site, handle)) return rc;
            Required* module = ModuleAs<Required>(handle);
            if (!module) return StoreBareError(GC_ERR_INVALID_HANDLE);
            return call(*module);
        }
        const InsideModule within(site, handle);
        if (const GC_ERROR rc = within.Refused()) return rc;
        Required* module = ModuleAs<Required>(handle);
        if (!module) return StoreBareError(GC_ERR_INVALID_HANDLE);
        return call(*module);
    });
}

}  // namespace GenTL
