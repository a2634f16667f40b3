#include "app/store/beam_data_container.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_model.h"
#include "app/store/closed_store_notes.h"
#include "app/store/failure_report.h"
#include "app/store/measurement_table.h"
#include "app/analysis/meta_image.h"

namespace BeamDataContainer {
namespace {

constexpr int kPrepareAttempts = 10;
constexpr int kExecuteAttempts = 5;
constexpr int kCheckpointPages = 4000;
// The furthest a result's row may lie after its own time: moved past a newer
// row by more, it keeps its own time, or is dropped when that is taken.
constexpr qint64 kMaxStoreDelayMs = 1000;
// At most one line a period counts the failed inserts that repeat one told.
constexpr auto kFailureReportPeriod = std::chrono::minutes(1);

// SQLite's primary result codes that Insert tells apart.
constexpr int kSqliteFull = 13;
constexpr int kSqliteConstraint = 19;

// State of the store, for the whole process. Allocated once and never freed,
// so that no connection is torn down after Qt's SQL plugins have gone at exit.
// Everything here is guarded by `mutex`.
struct StoreState {
    std::mutex mutex;
    QSqlDatabase connection;
    std::unique_ptr<QSqlQuery> shared_query;
    std::unique_ptr<QSqlQuery> spare_query;  // bound to no connection
    // One prepared insert per measurement table, kept across inserts so that a
    // result costs one execution; dropped with the connection and the table.
    std::map<QString, std::unique_ptr<QSqlQuery>> insert_queries;
    // Per measurement table with a kept insert: the newest time in the table,
    // read when the insert was prepared and advanced by every stored row.
    std::map<QString, qint64> newest_times;
    QString data_folder;
    QString file_name;
    bool initialised = false;
    QStringList table_list;         // measurement tables made or targeted here
    bool run_tables_known = false;  // "streaming_time" and "event" made here
    std::map<QString, std::unique_ptr<mirstad_sdk::BeamDataModel>> model_cache;
    InsertStatus last_prepare_status = InsertStatus::kFailed;
    std::uint64_t full_episode = 0;  // see StoreFullEpisode
    bool refused_for_room = false;   // the last insert that ran was refused for lack of room
    QString open_error;              // why the newest open failed; empty once open
    ClosedStoreNotes closed_notes;   // what was told while the store could not open
    // The newest insert's failure (kStored when it was stored) and its text;
    // the failures are told once, then counted (see NoteFailure).
    InsertStatus last_status = InsertStatus::kStored;
    QString failure_text;
    FailureReport failures{kFailureReportPeriod};
};

StoreState& State() {
    static StoreState* state = new StoreState;
    return *state;
}

bool ConnectionOpen(const StoreState& s) { return s.connection.isValid() && s.connection.isOpen(); }

// Whether a failure is logged: always while the store is open; while it
// cannot open, the failure that follows from that is told once (`key`).
bool Tell(StoreState& s, const QString& key) { return ConnectionOpen(s) || s.closed_notes.FirstTime(key); }

// The primary SQLite result code behind a failed statement; 0 when unknown.
int SqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : 0;
}

InsertStatus ClassifyFailure(const QSqlError& error) {
    const int code = SqliteCode(error);
    if (code == kSqliteFull) return InsertStatus::kStoreFull;
    if (code == kSqliteConstraint) return InsertStatus::kDuplicateTime;
    return InsertStatus::kFailed;
}

void SetStatus(InsertStatus* status, InsertStatus value) {
    if (status != nullptr) *status = value;
}

// Creates a measurement table; the store mutex is held.
bool RunCreateMeasurementTable(StoreState& s, const QString& name, QSqlError* error) {
    QSqlQuery query(s.connection);
    const bool ok = query.exec(measurement_table::CreateMeasurementTableSql(name));
    if (error != nullptr) *error = query.lastError();
    return ok && query.lastError().type() == QSqlError::NoError;
}

bool RunCreateRunTables(StoreState& s) {
    QSqlQuery query(s.connection);
    const bool a = query.exec(measurement_table::CreateStreamingTimeTableSql());
    const bool b = query.exec(measurement_table::CreateEventTableSql());
    if ((!a || !b) && Tell(s, QStringLiteral("run tables")))
        qCritical().noquote() << "Failed to create the tables streaming_time and event:" << query.lastError().text();
    return a && b;
}

// After a reopen: the tables this process made exist again even when Open
// dropped them because they were empty (a cached model still names them).
void RecreateKnownTables(StoreState& s, const QStringList& known) {
    for (const QString& name : known) {
        QSqlError error;
        if (RunCreateMeasurementTable(s, name, &error)) {
            if (!s.table_list.contains(name)) s.table_list.append(name);
        } else {
            qCritical().noquote() << "Table" << name << "could not be created again after opening:" << error.text();
        }
    }
    if (s.run_tables_known) RunCreateRunTables(s);
}

// A failed insert's log lines (see FailureReport), so that a store that
// refuses every result (a read-only folder) does not flood the log.
void NoteFailure(StoreState& s, InsertStatus status, const QString& text) {
    s.last_status = status;
    s.failure_text = text;
    for (const QString& line : s.failures.Failed(text, std::chrono::steady_clock::now())) qCritical().noquote() << line;
}

void NoteStored(StoreState& s) {
    for (const QString& line : s.failures.Stored(std::chrono::steady_clock::now())) qInfo().noquote() << line;
    s.last_status = InsertStatus::kStored;
    s.failure_text.clear();
}

// The table's kept insert statement, prepared on first use (up to
// kPrepareAttempts tries); null, with the reason in last_prepare_status, when
// it cannot be prepared. The store mutex is held.
QSqlQuery* PreparedInsert(StoreState& s, const QString& table_name) {
    auto found = s.insert_queries.find(table_name);
    if (found != s.insert_queries.end()) return found->second.get();
    auto query = std::make_unique<QSqlQuery>(s.connection);
    const QString sql = measurement_table::InsertSql(table_name);
    bool prepared = false;
    for (int attempt = 0; attempt < kPrepareAttempts && !prepared; ++attempt) prepared = query->prepare(sql);
    if (!prepared) {
        s.last_prepare_status = ClassifyFailure(query->lastError());
        NoteFailure(s, s.last_prepare_status,
                    QLatin1String("BeamDataContainer Insert error: ") + query->lastError().text());
        return nullptr;
    }
    QSqlQuery newest(s.connection);
    qint64 newest_time = std::numeric_limits<qint64>::min();
    if (newest.exec(QLatin1String("SELECT MAX(time) FROM ") + measurement_table::QuoteIdentifier(table_name)) &&
        newest.next() && !newest.value(0).isNull()) {
        newest_time = newest.value(0).toLongLong();
    }
    newest.finish();
    s.newest_times[table_name] = newest_time;
    QSqlQuery* raw = query.get();
    s.insert_queries.emplace(table_name, std::move(query));
    return raw;
}

// Counts a refusal for lack of room into its episode, or ends the episode.
void NoteInsertOutcome(StoreState& s, InsertStatus status) {
    if (status == InsertStatus::kStoreFull) {
        if (!s.refused_for_room) ++s.full_episode;
        s.refused_for_room = true;
    } else if (status == InsertStatus::kStored) {
        s.refused_for_room = false;
    }
}

bool OpenLocked(StoreState& s) {
    if (s.connection.isOpen() && !s.connection.databaseName().isEmpty()) return true;
    if (s.file_name.isEmpty()) {
        qWarning().noquote() << "BeamDataContainer::Open: no database file yet (Init has not run)";
        return false;
    }

    QDir folder(s.data_folder);
    if (!folder.exists()) folder.mkpath(QStringLiteral("."));

    qInfo().noquote() << "Database is not initialized yet, opening database...";
    s.insert_queries.clear();
    s.shared_query.reset();
    s.connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.file_name);
    s.connection.setDatabaseName(QDir(s.data_folder).filePath(s.file_name));
    qInfo().noquote() << " >> Name:" << s.connection.databaseName();

    if (!s.connection.open()) {
        const QString why = s.connection.lastError().text();
        s.open_error =
            QStringLiteral("the database file %1 cannot be opened (%2)").arg(s.connection.databaseName(), why);
        // Told once a cause: a start-up over a folder it cannot write opens again and again.
        if (s.closed_notes.NewCause(s.open_error)) qCritical().noquote() << " >> Database open failed:" << why;
        s.connection = QSqlDatabase();
        QSqlDatabase::removeDatabase(s.file_name);
        return false;
    }
    if (!s.connection.isValid()) {
        qCritical().noquote() << " >> Database is not valid";
        return false;
    }
    qInfo().noquote() << " >> Database is valid";
    s.open_error.clear();
    s.closed_notes.Opened();
    qDebug().noquote() << "CONNECTED DATABASE NAME=" << s.connection.connectionName();

    s.shared_query = std::make_unique<QSqlQuery>(s.connection);
    // A new file gets its page size and full auto-vacuum (so that removing rows
    // shrinks it) before anything else: SQLite takes both only before the first
    // table, and auto_vacuum only before the journal mode is set to WAL. A file
    // that has pages already keeps its modes.
    if (s.shared_query->exec(QStringLiteral("PRAGMA page_count")) && s.shared_query->next() &&
        s.shared_query->value(0).toLongLong() == 0) {
        s.shared_query->exec(QStringLiteral("PRAGMA page_size = 4096"));
        s.shared_query->exec(QStringLiteral("PRAGMA auto_vacuum = FULL"));
    }
    s.shared_query->exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // A setting of this connection only: a commit then reaches the write-ahead
    // log with one write and no sync, so a row reported stored survives the
    // end of the process (a power failure may lose the newest commits).
    s.shared_query->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Also of this connection only: fold the log into the file every 4000
    // pages (about 16 MB) instead of 1000, so that the commit that runs the
    // checkpoint and its two syncs comes a quarter as often.
    s.shared_query->exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kCheckpointPages));
    s.shared_query->finish();

    QStringList known = s.table_list;
    for (const auto& entry : s.model_cache) {
        if (!known.contains(entry.first)) known.append(entry.first);
    }
    for (const QString& table : ListTables()) DropTableIfEmpty(table);
    RecreateKnownTables(s, known);
    return true;
}

}  // namespace

void Init(const QString& file_name) {
    StoreState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.initialised) return;
        s.initialised = true;
        s.data_folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Another file's first failure is told in full; the same file's
        // (closed for a copy or a load) are still counted.
        if (file_name != s.file_name) s.failures.NewFile();
        s.file_name = file_name;
    }
    Open();
}

bool Open() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return OpenLocked(s);
}

void Close() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialised = false;
    s.insert_queries.clear();  // no statement may be pending during VACUUM
    if (s.shared_query) {
        s.shared_query->exec(QStringLiteral("VACUUM"));
        // Closing folds the log in only when no other connection (a reader of
        // the kept file) has the file open: fold it in and empty it here.
        if (!s.shared_query->exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) ||
            (s.shared_query->next() && s.shared_query->value(0).toInt() != 0)) {
            qWarning().noquote() << "The write-ahead log could not be folded into" << s.connection.databaseName()
                                 << "at close; keep its -wal file with it";
        }
        s.shared_query->finish();
        s.shared_query.reset();
    }
    const QString name = s.connection.connectionName();
    s.connection.close();
    s.connection = QSqlDatabase();
    if (!name.isEmpty()) QSqlDatabase::removeDatabase(name);
}

LockedQuery LockQuery() {
    StoreState& s = State();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.connection.isValid() || !s.shared_query) {
        if (!s.spare_query) s.spare_query = std::make_unique<QSqlQuery>(QSqlDatabase());
        return LockedQuery(std::move(lock), s.spare_query.get());
    }
    return LockedQuery(std::move(lock), s.shared_query.get());
}

QStringList ListTables() {
    StoreState& s = State();
    QStringList tables;
    if (!ConnectionOpen(s)) return tables;
    QSqlQuery query(s.connection);
    if (!query.exec(
            QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%';"))) {
        return tables;
    }
    while (query.next()) tables << query.value(QStringLiteral("name")).toString();
    return tables;
}

bool CreateTable(const QString& table_name) {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    OpenLocked(s);
    if (s.table_list.contains(table_name)) {
        qInfo().noquote() << "Table" << table_name << "already exist, target to it.";
        return true;
    }
    QSqlError error;
    if (!RunCreateMeasurementTable(s, table_name, &error)) {
        if (Tell(s, QStringLiteral("create ") + table_name)) {
            qCritical().noquote() << "Table" << table_name << "is not exist, and failed to create.";
            qCritical().noquote() << error.text();
        }
        return false;
    }
    qInfo().noquote() << "Table" << table_name << "is not exist, create and target to it";
    s.table_list.append(table_name);
    return true;
}

bool CreateRunTables() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    OpenLocked(s);
    s.run_tables_known = true;
    return RunCreateRunTables(s);
}

void DropTable(const QString& table_name) {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    OpenLocked(s);
    s.insert_queries.erase(table_name);
    QSqlQuery query(s.connection);
    if (query.exec(QLatin1String("DROP TABLE ") + measurement_table::QuoteIdentifier(table_name) + QLatin1Char(';'))) {
        s.table_list.removeAll(table_name);
    }
    s.model_cache.erase(table_name);
}

void DropTableIfEmpty(const QString& table_name) {
    StoreState& s = State();
    if (!ConnectionOpen(s)) return;
    const QString table = measurement_table::QuoteIdentifier(table_name);
    QSqlQuery query(s.connection);
    if (!query.prepare(QLatin1String("SELECT COUNT(time) FROM ") + table) || !query.exec()) return;
    if (!query.next() || query.value(0).toLongLong() != 0) return;
    query.finish();
    s.insert_queries.erase(table_name);
    QSqlQuery drop(s.connection);
    if (drop.prepare(QLatin1String("DROP TABLE ") + table) && drop.exec()) {
        s.table_list.removeAll(table_name);
    }
}

qint64 Remove(const LockedQuery& locked, const QString& table_name, const QDateTime& start, const QDateTime& end,
              QString* error) {
    QSqlQuery& query = locked.query();
    if (!query.prepare(QLatin1String("DELETE FROM ") + measurement_table::QuoteIdentifier(table_name) +
                       QLatin1String(" WHERE :start <= time AND time <= :end"))) {
        if (error != nullptr) *error = query.lastError().text();
        return -1;
    }
    query.bindValue(QStringLiteral(":start"), QVariant(static_cast<qlonglong>(start.toMSecsSinceEpoch())));
    query.bindValue(QStringLiteral(":end"), QVariant(static_cast<qlonglong>(end.toMSecsSinceEpoch())));
    if (!query.exec()) {
        if (error != nullptr) *error = query.lastError().text();
        return -1;
    }
    return query.numRowsAffected();
}

bool Insert(std::shared_ptr<mirstad_sdk::MetaImage> data, const QString& table_name, bool insert_db,
            InsertStatus* status) {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);

    if (!data) {
        NoteFailure(s, InsertStatus::kFailed,
                    QLatin1String("BeamDataContainer Insert error: no result for table ") + table_name);
        SetStatus(status, InsertStatus::kFailed);
        return false;
    }
    auto found = s.model_cache.find(table_name);
    if (found == s.model_cache.end()) {
        NoteFailure(s, InsertStatus::kNoTable,
                    QLatin1String("BeamDataContainer Insert error: Table ") + table_name +
                        QLatin1String(" is not exist") +
                        (s.open_error.isEmpty() ? QString() : QLatin1String(": ") + s.open_error));
        SetStatus(status, InsertStatus::kNoTable);
        return false;
    }
    // The row's statement (and the table's newest time) before the model sees
    // the result, whose time may still move to the next free millisecond.
    const bool open = ConnectionOpen(s) && s.shared_query;
    QSqlQuery* query = insert_db && open ? PreparedInsert(s, table_name) : nullptr;
    // Whether the result keeps a time the table may hold already (the next
    // free millisecond lies too far ahead of it).
    bool at_own_time = false;
    if (query != nullptr) {
        const auto newest = s.newest_times.find(table_name);
        if (newest != s.newest_times.end() && data->time <= newest->second) {
            if (newest->second + 1 - data->time <= kMaxStoreDelayMs) {
                qDebug().noquote() << "BeamDataContainer Insert: result of" << data->time << "stored at"
                                   << newest->second + 1 << "after a row of that time";
                data->time = newest->second + 1;
            } else {
                at_own_time = true;
            }
        }
    }
    found->second->Append(data, true, true);

    if (!insert_db) {
        SetStatus(status, InsertStatus::kModelOnly);
        return true;
    }
    if (!open) {
        // Closed for a copy or a load only for moments; closed after Init, the
        // file could not be opened.
        if (s.initialised)
            NoteFailure(s, InsertStatus::kStoreClosed,
                        QLatin1String("BeamDataContainer Insert error: ") +
                            (s.open_error.isEmpty() ? QStringLiteral("the store is not open") : s.open_error));
        SetStatus(status, InsertStatus::kStoreClosed);
        return false;
    }
    if (query == nullptr) {
        SetStatus(status, s.last_prepare_status);
        NoteInsertOutcome(s, s.last_prepare_status);
        return false;
    }

    measurement_table::BindRow(*query, *data);

    bool executed = false;
    for (int attempt = 0; attempt < kExecuteAttempts && !executed; ++attempt) executed = query->exec();
    if (!executed) {
        const InsertStatus why = ClassifyFailure(query->lastError());
        if (at_own_time && why == InsertStatus::kDuplicateTime) {
            qCritical().noquote() << QStringLiteral(
                                         "BeamDataContainer Insert: result of %1 dropped: a row of that time exists "
                                         "and the next free millisecond, %2, is more than %3 ms later")
                                         .arg(data->time)
                                         .arg(s.newest_times[table_name] + 1)
                                         .arg(kMaxStoreDelayMs);
            query->finish();
            SetStatus(status, why);
            NoteInsertOutcome(s, why);
            return false;
        }
        NoteFailure(s, why,
                    QLatin1String("BeamDataContainer Insert error: ") + query->lastError().text() +
                        (why == InsertStatus::kStoreFull ? QLatin1String(" (store full)") : QLatin1String("")));
        SetStatus(status, why);
        NoteInsertOutcome(s, why);
        query->finish();
        // Prepared anew next time: the failure may have been the statement's.
        s.insert_queries.erase(table_name);
        return false;
    }
    // Resetting the statement ends it; in autocommit the row is committed now.
    query->finish();
    s.newest_times[table_name] = std::max(s.newest_times[table_name], static_cast<qint64>(data->time));
    NoteInsertOutcome(s, InsertStatus::kStored);
    NoteStored(s);
    SetStatus(status, InsertStatus::kStored);
    return true;
}

QString UnwritableReason() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    switch (s.last_status) {
        case InsertStatus::kStoreClosed:
        case InsertStatus::kNoTable:
        case InsertStatus::kFailed: {
            if (!s.open_error.isEmpty()) return s.open_error;
            // Open, but SQLite refuses the row (a read-only folder refuses its
            // log): the file and SQLite's words, not the log line's own.
            QString words = s.failure_text;
            words.remove(QLatin1String("BeamDataContainer Insert error: "));
            return QStringLiteral("the database file %1 cannot be written (%2)")
                .arg(QDir(s.data_folder).filePath(s.file_name), words);
        }
        default:
            return QString();
    }
}

std::uint64_t StoreFullEpisode() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.refused_for_room ? s.full_episode : 0;
}

mirstad_sdk::BeamDataModel* GetDataModel(const QString& table_name) {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    QSqlQuery query(s.connection);
    bool exists = false;
    if (ConnectionOpen(s) &&
        query.prepare(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = :name;"))) {
        query.bindValue(QStringLiteral(":name"), table_name);
        exists = query.exec() && query.next();
    }
    if (!exists) {
        if (Tell(s, QStringLiteral("model ") + table_name))
            qCritical().noquote() << QLatin1String("BeamDataContainer::GetDataModel failed: No named table ") +
                                         table_name;
        return nullptr;
    }
    auto found = s.model_cache.find(table_name);
    if (found != s.model_cache.end()) return found->second.get();
    auto model = std::make_unique<mirstad_sdk::BeamDataModel>(&s.connection, table_name, &s.mutex);
    mirstad_sdk::BeamDataModel* raw = model.get();
    s.model_cache.emplace(table_name, std::move(model));
    return raw;
}

QString DatabaseFilePath() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return QDir(s.data_folder).filePath(s.file_name);
}

QString DataFolder() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.data_folder;
}

QString FileName() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.file_name;
}

bool IsInitialised() {
    StoreState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.initialised;
}

}  // namespace BeamDataContainer
