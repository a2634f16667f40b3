// The run's database file as a file: a complete copy saved elsewhere, a saved
// copy checked and loaded in its place, and its removal at the end of the run.
//
// Threads: copy and load run on the worker thread, one task at a time; they
// close the store for the file work (inserts meanwhile report kStoreClosed)
// and always reopen it on the run's file. ValidateFile uses a connection of
// its own and takes no store lock.
//
// Failures: reported in the TaskResult (the operator's message) and logged.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>

#include "app/store/store_task_result.h"

namespace BeamDataContainer {

// True when the file, with what its write-ahead log holds, opens as an SQLite
// database whose "main" has exactly the 33 measurement columns and whose
// "streaming_time" has exactly id, start_time, end_time and count. Column
// types, rows and other tables are not looked at. The first missing column of
// "main" in name order is logged (" Key <name> is not found"). The check reads
// a copy: nothing is created or changed beside the file.
bool ValidateFile(const QUrl& file);

// Copies `from` to `to`; false with the reason in `error` when it fails.
using FileCopier = std::function<bool(const QString& from, const QString& to, QString* error)>;
bool CopyFile(const QString& from, const QString& to, QString* error);

// Saves a complete copy of the run's file at `destination` (replacing a file
// there): closes the store, copies the file with whatever its log still
// holds, reopens it. On success the folder of the
// copy is to be opened.
TaskResult CopyDatabaseFileAs(const QUrl& destination);

// Replaces the run's file by a copy of the checked `source` with every row its
// write-ahead log holds: closes the store, keeps the run's file as
// <path>.backups while it copies, and reopens the store on the run's file
// name, closing the runs the file left open. A failed check or copy, or a
// copy with fewer rows of "main" than the source holds, leaves the run's file
// and its data as they were and tells why. `copy` (from the folded copy of
// `source` to the run's file) is replaceable for tests.
TaskResult LoadDatabaseFile(const QUrl& source, const FileCopier& copy = CopyFile);

// Deletes `file_name` in the data folder; an empty name means the run's file,
// for which the store is closed (and compacted) first.
void RemoveDatabaseFile(const QString& file_name);

}  // namespace BeamDataContainer
