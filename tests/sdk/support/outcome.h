#pragma once
// What an SDK call ends in, as one comparable text: "ok", or the GenICam exception's
// type and description joined by "|".

#include <GCBase/GCException.h>

#include <functional>
#include <string>

namespace tavric::testing {

inline std::string Outcome(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        return std::string(e.GetExceptionType()) + "|" + e.GetDescription();
    }
    return "ok";
}

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace tavric::testing
