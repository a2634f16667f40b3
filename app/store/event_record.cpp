/*
 * Stores an event's time as one row through the store's shared query, then adds the event to the
 * list model. The two steps don't depend on each other: the result of the insert only decides the
 * log line and the return value.
 */
#include "app/store/event_record.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_container.h"
#include "app/store/event_model.h"
#include "app/store/measurement_table.h"

namespace BeamDataContainer {

bool RecordNearFieldEvent(const QDateTime& time, EventModel& events) {
    const qint64 ms = time.toMSecsSinceEpoch();
    bool stored = false;
    {
        const LockedQuery locked = LockQuery();
        QSqlQuery& query = locked.query();
        stored = query.prepare(QLatin1String("INSERT INTO ") +
                               measurement_table::QuoteIdentifier(QLatin1String(measurement_table::kEventTable)) +
                               QLatin1String(" (time) VALUES(:time)"));
        if (stored) {
            query.bindValue(QStringLiteral(":time"), ms);
            stored = query.exec() && query.lastError().type() == QSqlError::NoError;
        }
        // Resets the shared query while the lock is still held, so its next user doesn't find this
        // statement active.
        query.finish();
        if (!stored) qCritical().noquote() << "Failed to record near-field event";
    }
    // Stands outside the locked block, so slots called directly by listChanged don't run under
    // this function's store lock.
    events.Append(ms, QLatin1String(measurement_table::kEventTable));
    return stored;
}

}  // namespace BeamDataContainer
