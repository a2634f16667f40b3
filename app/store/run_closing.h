// Runs left open in "streaming_time" (end_time 0) by a crash, a full disk or
// a stop whose update failed, closed with what their rows say.
//
// Threads: any; takes the store mutex.
#pragma once

#include <QString>

namespace BeamDataContainer {

// Closes every open run but, with `keep_newest`, the newest (the run being
// recorded). A run ends at the time of its last row in `table` before the
// next run's start, or at its own start when it has none, and counts the rows
// from its start to that end. Returns the runs closed; -1 when the store
// could not write them (they stay open and are closed by a later call).
int CloseOpenRuns(const QString& table, bool keep_newest);

}  // namespace BeamDataContainer
