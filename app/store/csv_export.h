// Export of recorded rows to a comma-separated file.
//
// The file: a header of the 33 column names ("1/e2_major_axis" and
// "1/e2_minor_axis" for the 1/e² widths), then one line per row with
// start <= time <= end in ascending time; the time as local
// "yyyyMMddhhmmsszzz", every other field in Qt's text of the stored value
// (shortest round-trip decimal), NULL as an empty field; "," without blanks or
// quoting; UTF-8; lines end with "\n".
//
// Threads: the worker thread. The rows are read on a read-only connection of
// the export's own (the write-ahead log lets it read beside the store), so
// the store mutex is not held and inserts go on during an export; the export
// sees every row committed before its query.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include "app/store/store_task_result.h"

namespace BeamDataContainer {

// Writes the rows of `table` in [start, end] to `path`, replacing a file there.
// False, writing nothing, when start is not before end; false, logged, when the
// file cannot be written or the table not read (the file may then be empty).
bool WriteCsv(const QString& table, const QString& path, const QDateTime& start, const QDateTime& end);

// The file an export writes for a name chosen in the file dialog: its local
// path with ".csv" appended in every case ("data.csv" gives "data.csv.csv").
QString CsvFilePathOf(const QUrl& full_path);

// The export task: the rows of "main" in [start, end] to CsvFilePathOf(url).
// Succeeds as the writer does; only then names the folder to open.
TaskResult ExportHistoryToCsv(const QDateTime& start, const QDateTime& end, const QUrl& full_path);

}  // namespace BeamDataContainer
