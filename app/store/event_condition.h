// What an event watches for: a measured quantity, what it is compared with,
// and the difference at which the event fires.
//
// A plain copyable value; it travels in queued signals under the metatype
// name "EventCondition".
#pragma once

#include <cmath>
#include <cstdint>

#include <QMetaType>

struct EventCondition {
    std::int32_t data_target = 0;        // BeamDataModel::EventDataTarget
    std::int32_t comparison_target = 0;  // BeamDataModel::EventComparisonTarget
    double value = 0.0;                  // threshold, in the unit of the metric

    // Equal when both targets agree and the thresholds differ by less than 1e-6.
    friend bool operator==(const EventCondition& a, const EventCondition& b) {
        return a.data_target == b.data_target && a.comparison_target == b.comparison_target &&
               std::fabs(a.value - b.value) < 1e-6;
    }
    friend bool operator!=(const EventCondition& a, const EventCondition& b) { return !(a == b); }
};

static_assert(sizeof(EventCondition) == 16, "EventCondition is a 16-byte value");

Q_DECLARE_METATYPE(EventCondition)
