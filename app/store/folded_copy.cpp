/*
 * Copies a database file and its log into a temporary folder, lets SQLite fold the log into the
 * copy, and runs reads on the result. The constructor does all the copying and folding and ends
 * with either ok_ set or a reason in error_; Inspect runs nothing unless ok_ is set. Folding,
 * Inspect and CountRows each go through WithConnection, which opens a connection for that one use
 * and removes it afterwards.
 */
#include "app/store/folded_copy.h"

#include <atomic>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include "app/store/measurement_table.h"

namespace BeamDataContainer {
namespace {

// Qt registers connections by name for the whole process, and adding a name again replaces the
// earlier connection. The atomic counter keeps names apart across threads: folded_copy_0,
// folded_copy_1 and so on.
QString ConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("folded_copy_%1").arg(counter.fetch_add(1));
}

// Runs `use` on a connection of its own to `path`; false, with SQLite's
// message in `error`, when it does not open.
bool WithConnection(const QString& path, const std::function<bool(const QSqlDatabase&)>& use,
                    QString* error = nullptr) {
    const QString name = ConnectionName();
    bool result = false;
    {
        // Lives in an inner scope because removeDatabase needs every QSqlDatabase and QSqlQuery on
        // the connection gone first; for the same reason `use` must not keep either beyond its
        // call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            result = use(db);
        } else if (error != nullptr) {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool CopyWritable(const QString& from, const QString& to, QString* error) {
    QFile source(from);
    if (!source.copy(to)) {
        *error = source.errorString();
        return false;
    }
    // QFile::copy carries the permissions over, so the copy of a read-only file would refuse the
    // checkpoint's writes.
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

}  // namespace

FoldedCopy::FoldedCopy(const QString& source) : folder_(std::make_unique<QTemporaryDir>()) {
    if (!folder_->isValid()) {
        error_ = folder_->errorString();
        return;
    }
    if (!QFileInfo(source).isFile()) {
        error_ = QStringLiteral("No such file");
        return;
    }
    path_ = folder_->filePath(QStringLiteral("copy.sqlite"));
    const QString log = source + QStringLiteral("-wal");
    if (!CopyWritable(source, path_, &error_)) return;
    // SQLite looks for the log under the database's own name plus "-wal", so the copied log is
    // named after path_.
    if (QFileInfo(log).isFile() && !CopyWritable(log, path_ + QStringLiteral("-wal"), &error_)) return;
    // The copy's first reader recovers the log; the checkpoint then writes its
    // pages into the copy, and the close removes it.
    ok_ = WithConnection(
        path_,
        [this](const QSqlDatabase& db) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_schema")) || !query.next()) {
                error_ = query.lastError().text();
                return false;
            }
            query.finish();
            if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !query.next() ||
                query.value(0).toInt() != 0) {
                error_ = QStringLiteral("the write-ahead log could not be folded in: ") + query.lastError().text();
                return false;
            }
            return true;
        },
        &error_);
}

FoldedCopy::~FoldedCopy() = default;

bool FoldedCopy::Inspect(const std::function<bool(const QSqlDatabase&)>& check) const {
    return ok_ && WithConnection(path_, check);
}

qint64 CountRows(const QString& path, const QString& table) {
    // Stays -1 unless a count is read, which keeps an unreadable table apart from an empty one
    // (0).
    qint64 rows = -1;
    WithConnection(path, [&](const QSqlDatabase& db) {
        QSqlQuery query(db);
        if (query.exec(QLatin1String("SELECT COUNT(*) FROM ") + measurement_table::QuoteIdentifier(table)) &&
            query.next())
            rows = query.value(0).toLongLong();
        return true;
    });
    return rows;
}

}  // namespace BeamDataContainer
