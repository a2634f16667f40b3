// A database file read together with its write-ahead log, away from it: the
// file and its "-wal" (when there is one) are copied into a private folder
// and opened there, so that the copy holds every row the log holds and
// nothing is created or changed beside the original (no "-shm", no "-wal").
//
// Threads: any; each object uses a connection of its own and no store lock.
#pragma once

#include <functional>
#include <memory>

#include <QString>

class QSqlDatabase;
class QTemporaryDir;

namespace BeamDataContainer {

class FoldedCopy {
public:
    // Copies `source` (and `source`-wal) and folds the log into the copy.
    explicit FoldedCopy(const QString& source);
    ~FoldedCopy();
    FoldedCopy(const FoldedCopy&) = delete;
    FoldedCopy& operator=(const FoldedCopy&) = delete;

    // Whether the copy was made and opens as an SQLite database.
    bool ok() const { return ok_; }
    // Why it was not (the copy's or SQLite's error).
    const QString& error() const { return error_; }
    // The single file that holds the folded copy; valid while this object lives.
    const QString& path() const { return path_; }

    // Runs `check` on a connection to the copy; false when it cannot be opened.
    bool Inspect(const std::function<bool(const QSqlDatabase&)>& check) const;

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QString path_;
    QString error_;
    bool ok_ = false;
};

// The rows of `table` in the SQLite file at `path` (read on a connection of
// its own); -1 when the file or the table cannot be read.
qint64 CountRows(const QString& path, const QString& table);

}  // namespace BeamDataContainer
