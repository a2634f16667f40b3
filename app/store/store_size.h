// How much the store holds and may hold, and the span of its recorded rows:
// the work of the storage view's and the history slider's requests.
//
// Byte figures count 4096 bytes a page (the page size set at Open). The limit
// is SQLite's max_page_count of the open connection; it lasts as long as the
// connection (a reopen after a copy or a load starts without it).
//
// Threads: any; each takes the store mutex only for its statements (the walk
// over the event folders runs without it). While the store is closed the
// statements fail: figures are 0, times invalid; nothing is logged.
#pragma once

#include <QDateTime>
#include <QString>

namespace BeamDataContainer {

inline constexpr double kPageBytes = 4096.0;

// Pages in use × 4096 plus the sizes of all regular files under
// data folder + "/events" (a missing folder adds 0).
double GetDatabaseCurrentBytes();
// Pages in use / page limit; 0 when either cannot be read.
double GetDatabaseFilledSizeRatio();
// The page limit × 4096; 0 when it cannot be read.
double GetDatabaseMaximumSizeBytes();
// Sets the page limit to the whole 4096-byte pages in `bytes`; true when the
// statement ran. SQLite keeps the limit at least at the pages in use, and a
// request for 0 pages leaves it unchanged.
bool SetDatabaseMaximumSizeBytes(double bytes);
// Local time of the oldest / newest row of "main"; invalid before Init, after
// Close and while "main" has no rows.
QDateTime GetFirstRecordedTime();
QDateTime GetLastRecordedTime();

// Sum of the sizes of every regular file under `folder` and its subfolders.
qint64 FolderFileBytes(const QString& folder);

}  // namespace BeamDataContainer
