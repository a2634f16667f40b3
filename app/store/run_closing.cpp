/*
 * Finds the runs whose end_time is still 0 and, in one transaction, gives each an end time and a
 * row count worked out from the measurement table. The same shared query runs every statement, so
 * the ids are collected and the select finished before the updates begin. The store lock is held
 * from the first read until the function returns.
 */
#include "app/store/run_closing.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_container.h"
#include "app/store/measurement_table.h"

namespace BeamDataContainer {

int CloseOpenRuns(const QString& table, bool keep_newest) {
    const QString runs = measurement_table::QuoteIdentifier(QLatin1String(measurement_table::kStreamingTimeTable));
    const QString rows = measurement_table::QuoteIdentifier(table);
    LockedQuery locked = LockQuery();
    QSqlQuery& query = locked.query();
    QList<qint64> open;
    // MAX(id) is taken over all runs, open or not: if the newest run is already closed,
    // keep_newest spares none of the open ones.
    if (!query.exec(
            QLatin1String("SELECT id FROM ") + runs + QLatin1String(" WHERE end_time = 0") +
            (keep_newest ? QLatin1String(" AND id != (SELECT MAX(id) FROM ") + runs + QLatin1Char(')') : QString()) +
            QLatin1String(" ORDER BY id")))
        return -1;
    while (query.next()) open << query.value(0).toLongLong();
    query.finish();
    if (open.isEmpty()) return 0;

    // The run's rows lie between its start and the next run's start.
    const QString next = QLatin1String("COALESCE((SELECT MIN(n.start_time) FROM ") + runs +
                         QLatin1String(" n WHERE n.start_time > r.start_time), 9223372036854775807)");
    // For a run started at 100, a next start of 200 and rows at 110, 150 and 210, this gives 150;
    // without a row from 100 to 199 it gives 100. The last run has no next start, so the largest
    // 64-bit integer bounds it.
    const QString end = QLatin1String("COALESCE((SELECT MAX(m.time) FROM ") + rows +
                        QLatin1String(" m WHERE m.time >= r.start_time AND m.time < ") + next +
                        QLatin1String("), r.start_time)");
    if (!query.exec(QStringLiteral("BEGIN"))) return -1;
    bool written = true;
    for (const qint64 id : open) {
        // The end must be written first, because the count reads r.end_time back; in the example
        // above it counts 2 rows.
        written =
            query.prepare(QLatin1String("UPDATE ") + runs + QLatin1String(" AS r SET end_time = ") + end +
                          QLatin1String(" WHERE r.id = :id")) &&
            (query.bindValue(QStringLiteral(":id"), id), query.exec()) &&
            query.prepare(QLatin1String("UPDATE ") + runs + QLatin1String(" AS r SET count = (SELECT COUNT(*) FROM ") +
                          rows + QLatin1String(" m WHERE m.time BETWEEN r.start_time AND r.end_time)") +
                          QLatin1String(" WHERE r.id = :id")) &&
            (query.bindValue(QStringLiteral(":id"), id), query.exec());
        if (!written) break;
    }
    // Keeps a failed update's message; when only COMMIT fails, the query holds that newer message
    // instead.
    const QString why = query.lastError().text();
    if (!written || !query.exec(QStringLiteral("COMMIT"))) {
        qCritical().noquote() << "The runs left open could not be closed yet:"
                              << (written ? query.lastError().text() : why);
        // Undoes the runs already updated and ends the transaction, since a later BEGIN on this
        // connection would fail inside an open one.
        query.exec(QStringLiteral("ROLLBACK"));
        return -1;
    }
    qInfo().noquote()
        << QStringLiteral("Closed %1 run(s) left open with their last row's time and count").arg(open.size());
    return static_cast<int>(open.size());
}

}  // namespace BeamDataContainer
