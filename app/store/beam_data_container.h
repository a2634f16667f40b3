// The measurement store: one SQLite connection (Qt's "QSQLITE" driver) for the
// run database, the store mutex that serialises every use of it, the list of
// measurement tables made in this process and one BeamDataModel per table.
//
// Not a class: free functions over state of file scope that lives for the
// whole process. None of them throws; failures are logged through Qt's
// message functions and come back as false, null or an empty result.
//
// Lock order: the store mutex before any data model's mutex. Nothing that
// holds a model's mutex calls into the store.
//
// A failed insert is logged with its reason once; the same failure repeated
// is counted, at most one line a minute, also between stored rows, and that
// rows are stored again is said once (failure_report.h).
//
// Threads: the camera thread (Insert, once per result), the GUI thread and the
// worker thread (everything else). Every statement on the connection runs with
// the store mutex held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QSqlQuery>

namespace mirstad_sdk {
class BeamDataModel;
struct MetaImage;
}  // namespace mirstad_sdk

namespace BeamDataContainer {

// Why Insert returned what it did; only kStoreFull means the store ran out of
// room (its page limit or the disk), so only that starts storage-full handling.
enum class InsertStatus {
    kStored,         // the model has the result and the row is written
    kModelOnly,      // the insert flag was clear: only the model has it
    kNoTable,        // no data model for the table: nothing happened
    kStoreClosed,    // the model has it; the connection is not open
    kDuplicateTime,  // the model has it; a row with that time exists
    kStoreFull,      // the model has it; SQLite refused the row for lack of space
    kFailed,         // the model has it; any other statement failure
};

// The shared query with the store mutex held for as long as this object
// lives (or until Release). Obtained only through LockQuery. Its statement is
// finished when the mutex is given up: a statement left stepping would keep
// its read snapshot of the log open, and no checkpoint could pass it.
class LockedQuery {
public:
    LockedQuery(LockedQuery&& other) noexcept = default;
    LockedQuery& operator=(LockedQuery&& other) noexcept {
        if (this != &other) {
            Release();
            lock_ = std::move(other.lock_);
            query_ = other.query_;
        }
        return *this;
    }
    LockedQuery(const LockedQuery&) = delete;
    LockedQuery& operator=(const LockedQuery&) = delete;
    ~LockedQuery() { Release(); }

    QSqlQuery& query() const { return *query_; }
    QSqlQuery* operator->() const { return query_; }
    // Finishes the statement and releases the store mutex early; the query
    // must not be used afterwards.
    void Release() {
        if (!lock_.owns_lock()) return;
        if (query_ != nullptr) query_->finish();
        lock_.unlock();
    }
    bool owns_lock() const { return lock_.owns_lock(); }

private:
    friend LockedQuery LockQuery();
    LockedQuery(std::unique_lock<std::mutex> lock, QSqlQuery* query) : lock_(std::move(lock)), query_(query) {}

    std::unique_lock<std::mutex> lock_;
    QSqlQuery* query_;
};

// Sets the data folder to the user's application data folder, keeps the file
// name and opens the store; does nothing while already initialised.
void Init(const QString& file_name);
// Opens the database file unless it is open; true when open afterwards.
// Drops empty tables that have a time column, then re-creates the tables made
// through this store in this process. Call without the store mutex.
bool Open();
// Compacts the file, folds the write-ahead log into it and empties the log
// (so that the file alone holds every row), closes the connection and
// removes it.
void Close();
// Takes the store mutex and hands out the shared query (or, while the
// connection is not valid, a query on which every statement fails).
LockedQuery LockQuery();
// Names of all tables of the open file except SQLite's own; a step of Open.
// The caller holds the store mutex.
QStringList ListTables();

// Makes sure a measurement table of that name exists and enters it in the
// table list.
bool CreateTable(const QString& table_name);
// Creates the run tables "streaming_time" and "event" when they do not exist
// and keeps them known, so that a reopen re-creates them.
bool CreateRunTables();
// Drops the table, removes it from the table list and deletes its model.
void DropTable(const QString& table_name);
// A step of Open: drops a table that has a time column and no rows.
// The caller holds the store mutex.
void DropTableIfEmpty(const QString& table_name);
// Deletes the rows with start <= time <= end. Runs on the locked query.
// Returns the rows deleted; -1, with SQLite's message in `error`, when the
// deletion failed (a full disk: nothing was deleted).
qint64 Remove(const LockedQuery& locked, const QString& table_name, const QDateTime& start, const QDateTime& end,
              QString* error = nullptr);

// Hands the result to the table's data model and, when insert_db is set,
// stores it as a row. `status`, when given, tells why. A result whose time is
// not after the newest this store wrote to the table (two results in one
// millisecond) is moved to the next free millisecond first, so that each is
// stored once; never by more than a second: past that (newer rows written by
// another program, a clock set back) it is stored at its own time when that
// is free, and otherwise dropped and logged (kDuplicateTime). A row reported kStored
// is committed on its own before Insert returns (in the write-ahead log, with
// synchronous=NORMAL): it survives the end of the process and every reader
// sees it. Each table keeps one prepared insert while the connection is open.
bool Insert(std::shared_ptr<mirstad_sdk::MetaImage> data, const QString& table_name, bool insert_db,
            InsertStatus* status = nullptr);
// While the newest insert that ran was refused for lack of room: the number
// of its storage-full episode (a refusal after a stored row, or before any,
// begins the next; the first is 1). Otherwise 0: the newest insert was stored
// or failed for another reason.
std::uint64_t StoreFullEpisode();
// Why results cannot be stored, while the newest insert failed for a reason
// other than room or a taken time (the file cannot be opened, its table is
// missing, SQLite refused the row): the file and SQLite's message. Empty
// otherwise, and while the store is closed for a copy or a load.
QString UnwritableReason();
// The data model of an existing table, made on first use; owned by the store.
// Null when the file has no such table.
mirstad_sdk::BeamDataModel* GetDataModel(const QString& table_name);

// The data folder + "/" + the file name.
QString DatabaseFilePath();
// The user's application data folder (set by Init) and the run's file name.
QString DataFolder();
QString FileName();
// Whether Init has run and Close has not since.
bool IsInitialised();

}  // namespace BeamDataContainer
