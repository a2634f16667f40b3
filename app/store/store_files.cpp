#include "app/store/store_files.h"

#include <atomic>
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
#include "app/store/measurement_table.h"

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
    if (!MarkColumns(db, "main", main)) return false;
    if (const auto* missing = FirstMissing(main)) {
        qDebug().noquote() << QLatin1String(" Key ") + missing->first + QLatin1String(" is not found");
        return false;
    }
    ColumnSet streaming = StreamingTimeColumns();
    if (!MarkColumns(db, measurement_table::kStreamingTimeTable, streaming)) return false;
    return FirstMissing(streaming) == nullptr;
}

bool RenameFile(const QString& from, const QString& to, QString* error) {
    QFile file(from);
    if (file.rename(to)) return true;
    *error = file.errorString();
    return false;
}

}  // namespace

QString LocalPathOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

QUrl FolderOf(const QUrl& url) { return url.adjusted(QUrl::RemoveFilename); }

bool ValidateFile(const QUrl& file) {
    static std::atomic<int> counter{0};
    const QString connection_name = QStringLiteral("validate_file_%1").arg(counter.fetch_add(1));
    const QString name = file.fileName();
    const QString path = LocalPathOf(file);
    bool valid = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_name);
        // Read only: a check never creates or changes a file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(path);
        qInfo().noquote() << QLatin1String("Target db for checking: ") + name + QLatin1String(", ") + path;
        if (!db.open()) {
            qCritical().noquote() << " >> Database open failed";
        } else if (!db.isValid()) {
            qCritical().noquote() << " >> Database is not valid";
        } else {
            valid = CheckColumns(db);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_name);
    return valid;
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
    Close();  // compacted and complete on disk

    const QString source = DatabaseFilePath();
    const QString target = LocalPathOf(destination);
    qDebug().noquote() << QLatin1String("TRYING TO COPY ") + source + QLatin1String(" TO ") + target;
    TaskResult result;
    if (QFile::exists(target)) QFile::remove(target);
    QString error;
    result.success = CopyFile(source, target, &error);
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
    if (!ValidateFile(source)) {
        result.error_message = QStringLiteral("The file ") + source.fileName() +
                               QStringLiteral(
                                   " cannot be loaded since it is not in the correct file format or has been "
                                   "externally modified.");
        qCritical().noquote() << result.error_message;
        return result;
    }

    const QString run_file = FileName();
    const QString current = DatabaseFilePath();
    const QString backup = current + QStringLiteral(".backups");
    const QString source_path = LocalPathOf(source);
    Close();  // the last connection: the write-ahead log is folded in and removed

    QString error;
    if (!RenameFile(current, backup, &error)) {
        result.error_message = QStringLiteral("Failed to backup current database: ") + error;
        qCritical().noquote() << result.error_message;
        Init(run_file);
        return result;
    }
    const bool copied = copy(source_path, current, &error);
    qDebug().noquote() << (copied ? QStringLiteral(" > COPY SUCCEED") : QStringLiteral(" > COPY FAILED ") + error);
    if (copied) {
        QFile::remove(backup);
        Init(run_file);
        result.success = true;
        return result;
    }
    // Whatever the copier left behind goes; the run's own file comes back.
    QFile::remove(current);
    QString restore_error;
    if (!RenameFile(backup, current, &restore_error)) {
        qCritical().noquote() << "Failed to restore the current database:" << restore_error;
    }
    Init(run_file);
    result.error_message = QStringLiteral("Failed to copy the database file: ") + error;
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
