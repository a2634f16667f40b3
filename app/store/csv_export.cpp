/*
 * Copies a time range of one table into a text file. WriteCsv opens the target first, then a
 * read-only SQLite connection of its own, maps the fixed column list to positions in the result
 * and streams the rows out one at a time. ExportHistoryToCsv runs it for the table main and turns
 * the outcome into a task result.
 */
#include "app/store/csv_export.h"

#include <array>
#include <atomic>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_container.h"
#include "app/store/measurement_table.h"

namespace BeamDataContainer {
namespace {

// The header name of a column: its own name but for the 1/e² widths.
QString HeaderName(const char* column) {
    const QString name = QString::fromLatin1(column);
    if (name == QLatin1String("e2_major_axis")) return QStringLiteral("1/e2_major_axis");
    if (name == QLatin1String("e2_minor_axis")) return QStringLiteral("1/e2_minor_axis");
    return name;
}

QString FieldText(const QVariant& value) { return value.isNull() ? QString() : value.toString(); }

// A read-only connection of its own on the run's file, removed when it goes.
class ReadConnection {
public:
    // The counter gives each connection its own name, csv_export_0, then csv_export_1 and so on;
    // addDatabase would replace an existing connection of the same name.
    explicit ReadConnection(const QString& path) : name_(QStringLiteral("csv_export_%1").arg(counter_.fetch_add(1))) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        // Connect options count only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(path);
        open_ = db.open();
        if (!open_) error_ = db.lastError().text();
    }
    ~ReadConnection() {
        // The temporary handle is gone at the end of this statement, as removeDatabase needs;
        // false keeps the lookup from reopening a closed connection.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    bool open() const { return open_; }
    QString error() const { return error_; }
    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }

private:
    static inline std::atomic<int> counter_{0};
    QString name_;
    bool open_ = false;
    QString error_;
};

}  // namespace

bool WriteCsv(const QString& table, const QString& path, const QDateTime& start, const QDateTime& end) {
    // Equal bounds are refused too: with start and end both at 1000 ms nothing is exported,
    // although the query by itself would match a row at 1000.
    if (!(start < end)) return false;
    const qlonglong start_ms = start.toMSecsSinceEpoch();
    const qlonglong end_ms = end.toMSecsSinceEpoch();

    QFile file(path);
    if (file.exists()) file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qCritical().noquote() << file.errorString();
        return false;
    }

    if (!IsInitialised()) {
        qCritical().noquote() << "Cannot query table:"
                              << "the store is closed";
        return false;
    }
    {
        // Declared before the query and so destroyed after it: a query still alive when
        // removeDatabase runs would be left without a working connection.
        ReadConnection connection(DatabaseFilePath());
        if (!connection.open()) {
            qCritical().noquote() << "Cannot query table:" << connection.error();
            return false;
        }
        QSqlQuery query(connection.database());
        // The rows are read once and in order, so the result need not keep those already passed.
        query.setForwardOnly(true);
        // A table name cannot be a bound parameter, so it goes into the text through
        // QuoteIdentifier, while the bounds are bound as milliseconds. The lambda runs only when
        // prepare succeeded, so ran covers both steps.
        const bool ran = query.prepare(QLatin1String("SELECT * FROM ") + measurement_table::QuoteIdentifier(table) +
                                       QLatin1String(" WHERE time >= :start AND time <= :end ORDER BY time")) &&
                         [&] {
                             query.bindValue(QStringLiteral(":start"), start_ms);
                             query.bindValue(QStringLiteral(":end"), end_ms);
                             return query.exec();
                         }();
        if (!ran) {
            qCritical().noquote() << "Cannot query table:" << query.lastError().text();
            return false;
        }

        QStringList header;
        std::array<int, measurement_table::kColumnCount> positions{};
        const QSqlRecord record = query.record();
        for (int c = 0; c < measurement_table::kColumnCount; ++c) {
            const char* name = measurement_table::kColumns[c].name;
            header << HeaderName(name);
            // indexOf gives -1 for a column the table lacks; its header name is still written and
            // its value reads as null below, so every line keeps the same number of fields.
            positions[c] = record.indexOf(QString::fromLatin1(name));
        }
        bool written = file.write((header.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8()) >= 0;

        QStringList fields;
        // A failed write ends the loop before next() is called again, so written afterwards tells
        // a file failure from the end of the rows.
        while (written && query.next()) {
            fields.clear();
            for (int c = 0; c < measurement_table::kColumnCount; ++c) {
                const QVariant value = positions[c] < 0 ? QVariant() : query.value(positions[c]);
                if (measurement_table::kColumns[c].source == measurement_table::Source::kTime) {
                    // In a UTC time zone a stored 1000 becomes 19700101000001000.
                    fields << QDateTime::fromMSecsSinceEpoch(value.toLongLong())
                                  .toString(QStringLiteral("yyyyMMddhhmmsszzz"));
                } else {
                    fields << FieldText(value);
                }
            }
            written = file.write((fields.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8()) >= 0;
        }
        // next() returns false at the end of the rows and on a read error alike; only lastError
        // tells a complete export from one cut short.
        if (written && query.lastError().type() != QSqlError::NoError) {
            qCritical().noquote() << "Cannot query table:" << query.lastError().text();
            return false;
        }
        // Writes are buffered, so a full disk may show only at the flush, which therefore has to
        // succeed before the export counts as done.
        if (!written || !file.flush()) {
            qCritical().noquote() << file.errorString();
            return false;
        }
    }
    file.close();
    qInfo().noquote() << "Successfully export" << table << "to" << path;
    return true;
}

QString CsvFilePathOf(const QUrl& full_path) { return LocalPathOf(full_path) + QStringLiteral(".csv"); }

TaskResult ExportHistoryToCsv(const QDateTime& start, const QDateTime& end, const QUrl& full_path) {
    qInfo().noquote() << QStringLiteral("Export the rows of main between %1 and %2")
                             .arg(start.toString(Qt::ISODateWithMs), end.toString(Qt::ISODateWithMs));
    TaskResult result;
    result.success = WriteCsv(QStringLiteral("main"), CsvFilePathOf(full_path), start, end);
    if (result.success) result.folder_to_open = FolderOf(full_path);
    return result;
}

}  // namespace BeamDataContainer
