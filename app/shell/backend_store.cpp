// What construction and destruction use of the store: the list of streaming
// runs, the record of a near-field event and the removal of a database file.
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "app/store/store_files.h"

namespace {
// Fixed-width digits from year to millisecond, so text order follows time order: 14:07:09.012 on 5
// March 2024 becomes 20240305140709012.
const char kRunTimePattern[] = "yyyyMMddhhmmsszzz";
}  // namespace

// Rebuilds both lists under the store's lock; the same index in each belongs to the same run. A
// run still open has an end_time of 0 and so appears with the epoch's start as its end. If the
// query fails, both lists stay empty.
void Backend::RefreshDatabaseList() {
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QSqlQuery& query = locked.query();
        databaseStartTimeList.clear();
        databaseEndTimeList.clear();
        if (query.exec(QStringLiteral("SELECT * FROM ") + streamingTimeTable)) {
            const int start = query.record().indexOf(QStringLiteral("start_time"));
            const int end = query.record().indexOf(QStringLiteral("end_time"));
            while (query.next()) {
                const auto text = [&](int column) {
                    return QDateTime::fromMSecsSinceEpoch(query.value(column).toLongLong())
                        .toString(QString::fromLatin1(kRunTimePattern));
                };
                databaseStartTimeList << text(start);
                databaseEndTimeList << text(end);
            }
        }
    }
    // Emitted after the lock is released, so a receiver can query the store itself.
    emit databaseListChanged();
}

void Backend::RecordNearFieldEvent(const QDateTime& time) {
    const qint64 ms = time.toMSecsSinceEpoch();
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QSqlQuery& query = locked.query();
        // A table name cannot be bound as a parameter, so it is joined into the text; only the
        // time is bound.
        query.prepare(QStringLiteral("INSERT INTO ") + eventTable + QStringLiteral(" (time) VALUES(:time)"));
        query.bindValue(QStringLiteral(":time"), ms);
        query.exec();
        if (query.lastError().type() != QSqlError::NoError)
            qCritical().noquote() << "Failed to record near-field event";
    }
    // Runs even if the insert failed, so the event still shows in the model.
    eventModel.Append(ms, eventTable);
}

void Backend::RemoveDatabaseFile(const QString& name) { BeamDataContainer::RemoveDatabaseFile(name); }
