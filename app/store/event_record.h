// Recording an event the event manager reported: one row of the "event"
// table and one entry of the event list.
//
// Threads: the GUI thread (eventHandled arrives there queued). Takes the store
// mutex for the one statement.
#pragma once

#include <QDateTime>

class EventModel;

namespace BeamDataContainer {

// Inserts the event's time (ms since 1970) into "event" and appends it to
// `events` with that table's name, also when the row could not be stored
// (logged: "Failed to record near-field event"). True when the row was stored.
bool RecordNearFieldEvent(const QDateTime& time, EventModel& events);

}  // namespace BeamDataContainer
