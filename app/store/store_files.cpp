#include "app/store/store_files.h"

#include <algorithm>
#include <map>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_container.h"
#include "app/store/folded_copy.h"
#include "app/store/measurement_table.h"
#include "app/store/run_closing.h"

namespace BeamDataContainer {
namespace {

// Expected column names with a found mark each, walked in name order.
using ColumnSet = std::map<QString, bool>;

ColumnSet MainColumns() {
    ColumnSet set;
    for (const measurement_table::Column& c : measurement_table::kColumns) set[QString::fromLatin1(c.name)] = false;
    return set;
}

ColumnSet StreamingTimeColumns() {
    return {{QStringLiteral("id"), false},
            {QStringLiteral("start_time"), false},
            {QStringLiteral("end_time"), false},
            {QStringLiteral("count"), false}};
}

// Marks the table's columns in `expected`; false at the first column that is
// not expected.
bool MarkColumns(const QSqlDatabase& db, const char* table, ColumnSet& expected) {
    QSqlQuery query(db);
    if (!query.exec(QLatin1String("PRAGMA table_info(") +
                    measurement_table::QuoteIdentifier(QString::fromLatin1(table)) + QLatin1Char(')'))) {
        return true;  // no columns read: every expected one is missing
    }
    while (query.next()) {
        auto found = expected.find(query.value(QStringLiteral("name")).toString());
        if (found == expected.end()) return false;
        found->second = true;
    }
    return true;
}

const ColumnSet::value_type* FirstMissing(const ColumnSet& set) {
    for (const auto& entry : set) {
        if (!entry.second) return &entry;
    }
    return nullptr;
}

bool CheckColumns(const QSqlDatabase& db) {
    ColumnSet main = MainColumns();
    if (!MarkColumns(db, measurement_table::kMainTable, main)) return false;
    if (const auto* missing = FirstMissing(main)) {
        qDebug().noquote() << QLatin1String(" Key ") + missing->first + QLatin1String(" is not found");
        return false;
    }
    ColumnSet streaming = StreamingTimeColumns();
    if (!MarkColumns(db, measurement_table::kStreamingTimeTable, streaming)) return false;
    return FirstMissing(streaming) == nullptr;
}

// A check of the folded copy of a file: it opens and its tables are the run's.
bool CheckCopy(const FoldedCopy& copy) {
    if (!copy.ok()) {
        qCritical().noquote() << " >> Database open failed:" << copy.error();
        return false;
    }
    return copy.Inspect(CheckColumns);
}

bool RenameFile(const QString& from, const QString& to, QString* error) {
    QFile file(from);
    if (file.rename(to)) return true;
    *error = file.errorString();
    return false;
}

// Moves the "-wal" of the file `from` beside the file `to`; true when there
// was one to move.
bool MoveLog(const QString& from, const QString& to) {
    const QString log = from + QStringLiteral("-wal");
    if (!QFileInfo(log).isFile() || QFileInfo(log).size() == 0) return false;
    QFile::remove(to + QStringLiteral("-wal"));
    return QFile::rename(log, to + QStringLiteral("-wal"));
}

}  // namespace

QString LocalPathOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

QUrl FolderOf(const QUrl& url) { return url.adjusted(QUrl::RemoveFilename); }

bool ValidateFile(const QUrl& file) {
    qInfo().noquote() << QLatin1String("Target db for checking: ") + file.fileName() + QLatin1String(", ") +
                             LocalPathOf(file);
    return CheckCopy(FoldedCopy(LocalPathOf(file)));
}

bool CopyFile(const QString& from, const QString& to, QString* error) {
    QFile source(from);
    if (source.copy(to)) return true;
    *error = source.errorString();
    return false;
}

TaskResult CopyDatabaseFileAs(const QUrl& destination) {
    qInfo().noquote() << "Copy database file as" << destination.toString();
    const QString run_file = FileName();
    Close();

    const QString source = DatabaseFilePath();
    const QString target = LocalPathOf(destination);
    qDebug().noquote() << QLatin1String("TRYING TO COPY ") + source + QLatin1String(" TO ") + target;
    TaskResult result;
    // Whatever the close could not fold in (a reader kept the log) goes along.
    const FoldedCopy folded(source);
    QString error = folded.error();
    if (folded.ok()) {
        if (QFile::exists(target)) QFile::remove(target);
        result.success = CopyFile(folded.path(), target, &error);
    }
    if (result.success) {
        qInfo().noquote() << "Success to save database file as" << target;
        result.folder_to_open = FolderOf(destination);
    } else {
        result.error_message = QStringLiteral("Failed to save file: ") + error;
        qInfo().noquote() << "Failed to save database file:" << error;
    }
    Init(run_file);
    return result;
}

TaskResult LoadDatabaseFile(const QUrl& source, const FileCopier& copy) {
    qInfo().noquote() << "Load database file from" << source.toString();
    TaskResult result;
    qInfo().noquote() << QLatin1String("Target db for checking: ") + source.fileName() + QLatin1String(", ") +
                             LocalPathOf(source);
    // The file with what its log holds (a run cut off by a crash has most of
    // its rows there), read without touching the file or its folder.
    const FoldedCopy folded(LocalPathOf(source));
    if (!CheckCopy(folded)) {
        result.error_message = QStringLiteral("The file ") + source.fileName() +
                               QStringLiteral(
                                   " cannot be loaded since it is not in the correct file format or has been "
                                   "externally modified.");
        qCritical().noquote() << result.error_message;
        return result;
    }
    const QString main_table = QLatin1String(measurement_table::kMainTable);
    const qint64 rows = CountRows(folded.path(), main_table);

    const QString run_file = FileName();
    const QString current = DatabaseFilePath();
    const QString backup = current + QStringLiteral(".backups");
    Close();  // the last connection: the write-ahead log is folded in and removed

    QString error;
    if (!RenameFile(current, backup, &error)) {
        result.error_message = QStringLiteral("Failed to backup current database: ") + error;
        qCritical().noquote() << result.error_message;
        Init(run_file);
        return result;
    }
    // A log the close could not fold in belongs to the kept file, and must not
    // be read into the restored one.
    const bool log_kept = MoveLog(current, backup);
    bool copied = copy(folded.path(), current, &error);
    qint64 restored = -1;
    if (copied) {
        restored = CountRows(current, main_table);
        if (restored < rows) {
            copied = false;
            error =
                QStringLiteral("it holds %1 rows and %2 were restored").arg(rows).arg(std::max<qint64>(restored, 0));
        }
    }
    qDebug().noquote() << (copied ? QStringLiteral(" > COPY SUCCEED") : QStringLiteral(" > COPY FAILED ") + error);
    if (copied) {
        QFile::remove(backup);
        QFile::remove(backup + QStringLiteral("-wal"));
        Init(run_file);
        CloseOpenRuns(main_table, false);
        qInfo().noquote() << "Loaded" << restored << "rows from" << source.fileName();
        result.success = true;
        return result;
    }
    // Whatever the copier left behind goes; the run's own file comes back.
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(current + QLatin1String(suffix));
    QString restore_error;
    if (!RenameFile(backup, current, &restore_error)) {
        qCritical().noquote() << "Failed to restore the current database:" << restore_error;
    }
    if (log_kept) MoveLog(backup, current);
    Init(run_file);
    result.error_message =
        restored >= 0 ? QStringLiteral("The file ") + source.fileName() + QStringLiteral(" was not loaded: ") + error
                      : QStringLiteral("Failed to copy the database file: ") + error;
    qCritical().noquote() << result.error_message;
    return result;
}

void RemoveDatabaseFile(const QString& file_name) {
    const QString path = QDir(DataFolder()).filePath(file_name.isEmpty() ? FileName() : file_name);
    if (file_name.isEmpty()) Close();
    QFile file(path);
    if (file.remove()) {
        qInfo().noquote() << "Remove database file" << path;
    } else {
        qCritical().noquote() << "Failed to remove database file" << path << ":" << file.errorString();
    }
}

}  // namespace BeamDataContainer
