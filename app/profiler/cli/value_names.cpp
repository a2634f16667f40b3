/*
 * Expands the shared value list into a table of printed names, so the names follow that list, and
 * looks them up by index.
 */
#include "app/profiler/cli/value_names.h"

#include "app/analysis/value_index.h"

namespace mirstad_sdk {

namespace {

constexpr const char* kValueNames[VALUE_COUNT] = {
#define HALOMETER_VALUE_NAME(value, index, column, place, source, printed) printed,
    HALOMETER_VALUES(HALOMETER_VALUE_NAME)
#undef HALOMETER_VALUE_NAME
};

}  // namespace

// An index out of range yields an empty string, not null.
const char* ValueName(int index) {
    if (index < 0 || index >= VALUE_COUNT) return "";
    return kValueNames[index];
}

}  // namespace mirstad_sdk
