/*
 * Keeps events as two parallel lists, the times and the table each came from, guarded by one
 * mutex. Initialize rebuilds both from the database in time order, while Append adds at the end
 * without sorting. listChanged is emitted after the lock is released, so a directly connected slot
 * can call list() without a deadlock.
 */
#include "app/store/event_model.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QtDebug>

#include "app/store/measurement_table.h"

EventModel::EventModel(QObject* parent) : QObject(parent) {}

QList<qint64> EventModel::list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

QStringList EventModel::fieldList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tables_;
}

void EventModel::Initialize(QSqlQuery& query, const QStringList& tables, qint64 start_ms, qint64 end_ms) {
    qDebug().noquote() << "Initialize EventModel";
    std::vector<std::pair<qint64, QString>> events;
    for (const QString& table : tables) {
        if (!query.prepare(QLatin1String("SELECT time FROM ") + measurement_table::QuoteIdentifier(table) +
                           QLatin1String(" WHERE time >= :start AND time <= :end"))) {
            // A table that cannot be read is left out and the others are still loaded.
            continue;
        }
        query.bindValue(QStringLiteral(":start"), start_ms);
        query.bindValue(QStringLiteral(":end"), end_ms);
        if (!query.exec()) continue;
        const int column = query.record().indexOf(QStringLiteral("time"));
        while (query.next()) events.emplace_back(column < 0 ? 0 : query.value(column).toLongLong(), table);
        query.finish();
    }
    // Stable, so equal times keep the order of the tables: A with 5 and 9 and B with 5 give A 5, B
    // 5, A 9.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<qint64> times;
    QStringList names;
    times.reserve(static_cast<int>(events.size()));
    names.reserve(static_cast<int>(events.size()));
    for (auto& [time, table] : events) {
        times.append(time);
        names.append(std::move(table));
    }
    {
        // The new lists are built before the lock is taken, so readers wait only for the swap.
        std::lock_guard<std::mutex> lock(mutex_);
        times_.swap(times);
        tables_.swap(names);
    }
    emit listChanged();
}

void EventModel::Append(qint64 time_ms, const QString& table) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.append(time_ms);
        tables_.append(table);
    }
    emit listChanged();
}

void EventModel::Clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both lists have the same length, so one check is enough; clearing an empty model emits
        // nothing.
        if (times_.isEmpty()) return;
        times_.clear();
        tables_.clear();
    }
    emit listChanged();
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_event_model.cpp"
