// BeamDataModel: time ranges, the reload of a range from the table, and the
// column reads.
#include "app/store/beam_data_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QtDebug>

#include "app/store/beam_data_model_detail.h"
#include "app/store/measurement_table.h"

namespace mirstad_sdk {

using namespace data_model_detail;

// ---------------------------------------------------------------------------
// Time ranges and reads of the table

void BeamDataModel::SetClock(Clock clock) {
    // CurrentBoundsLocked and GetTimeRangeStart call the clock with this mutex held, so replacing
    // it must take the mutex too. For the same reason the clock itself must not call back into a
    // method that locks the model.
    std::lock_guard<std::mutex> lock(model_mutex_);
    clock_ = std::move(clock);
}

// An empty clock falls back to system time.
std::int64_t BeamDataModel::NowMs() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

std::int64_t BeamDataModel::RangeStartMs(int range) const {
    if (range >= TIMERANGE_LAST30SECS && range <= TIMERANGE_LAST24HOURS) {
        // The range value is itself the index into kRangeSeconds, so the enumerators must start at
        // 0 and keep the table's order. Index 1 holds 300 seconds and gives now minus 300000 ms.
        return NowMs() - kRangeSeconds[range] * 1000;
    }
    if (range == TIMERANGE_ALL) return kAllStartMs;
    return NowMs();
}

QDateTime BeamDataModel::GetTimeRangeStart(int range) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    // The start of this range is the smallest 64-bit value, a marker rather than a date, so a null
    // QDateTime stands for it.
    if (range == TIMERANGE_ALL) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(RangeStartMs(range));
}

BeamDataModel::Bounds BeamDataModel::CurrentBoundsLocked() const {
    // Custom bounds are fixed, while those of the other ranges follow the clock and differ from
    // call to call. Callers that need matching reads must keep one result.
    if (time_range_ == TIMERANGE_CUSTOM) return {custom_start_time_, custom_end_time_};
    return {RangeStartMs(time_range_), NowMs()};
}

std::unique_lock<std::mutex> BeamDataModel::LockStore() const {
    // With no mutex set, the returned lock owns nothing, so callers need no special case. The
    // caller must keep the returned object alive for as long as it uses the database.
    if (database_mutex_ == nullptr) return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(*database_mutex_);
}

QString BeamDataModel::QuotedTable() const { return measurement_table::QuoteIdentifier(table_name_); }

void BeamDataModel::SetTimeRange(int range, std::int64_t custom_start, std::int64_t custom_end) {
    Bounds bounds{0, 0};
    {
        // The new range is stored and its bounds worked out under one lock, which ends before the
        // store is locked further down.
        std::lock_guard<std::mutex> lock(model_mutex_);
        const int previous = time_range_;
        time_range_ = range;
        if (range == TIMERANGE_CUSTOM) {
            custom_start_time_ = custom_start;
            custom_end_time_ = custom_end;
            bounds = {custom_start, custom_end};
        } else {
            // Choosing the same relative range again does nothing. A custom range goes on even
            // when chosen twice, because its bounds may have changed.
            if (range == previous) return;
            bounds = {RangeStartMs(range), NowMs()};
        }
    }
    // A start equal to or past the end, or a missing database, ends the call before Reset, so the
    // lists stay as they are.
    if (!(bounds.start_ms < bounds.end_ms) || database_ == nullptr) return;

    Reset();
    {
        // Held across the count and the row query, so users of the same mutex can't insert in
        // between and make the total wrong.
        std::unique_lock<std::mutex> store = LockStore();
        QSqlQuery count_query(*database_);
        const QString where = QLatin1String(" WHERE :start <= time AND time <= :end");
        count_query.prepare(QLatin1String("SELECT COUNT(*) FROM ") + QuotedTable() + where);
        count_query.bindValue(QStringLiteral(":start"), Ms(bounds.start_ms));
        count_query.bindValue(QStringLiteral(":end"), Ms(bounds.end_ms));
        if (!count_query.exec() || !count_query.next()) {
            qCritical().noquote() << "BeamDataModel::SetTimeRange error:" << count_query.lastError().text();
        } else {
            const qlonglong total = count_query.value(0).toLongLong();
            // Releases the finished statement before the second query starts on the same
            // connection.
            count_query.finish();
            QSqlQuery rows(*database_);
            rows.setForwardOnly(true);
            rows.prepare(QLatin1String("SELECT * FROM ") + QuotedTable() + where + QLatin1String(" ORDER BY time ASC"));
            rows.bindValue(QStringLiteral(":start"), Ms(bounds.start_ms));
            rows.bindValue(QStringLiteral(":end"), Ms(bounds.end_ms));
            if (!rows.exec()) {
                qCritical().noquote() << "BeamDataModel::SetTimeRange error:" << rows.lastError().text();
            } else {
                const QSqlRecord record = rows.record();
                // Positions are looked up by name once, before the loop, so the table's column
                // order doesn't matter and rows need no lookup by name. A column the table lacks
                // gets -1.
                const int time_position = record.indexOf(QStringLiteral("time"));
                int positions[kDataCount];
                for (int i = 0; i < kDataCount; ++i) positions[i] = record.indexOf(GetColumnName(i));
                qlonglong ordinal = 0;
                while (rows.next()) {
                    ++ordinal;
                    // One object per row: the previous row is the model's newest result
                    // by now and may be read by the GUI thread.
                    auto row = std::make_shared<MetaImage>();
                    row->time = rows.value(time_position).toLongLong();
                    for (int i = 0; i < kDataCount; ++i) {
                        // A column missing from the table reads as 0.0, unlike the NaN that marks
                        // a missing value elsewhere.
                        row->data[i] = positions[i] < 0 ? 0.0 : measurement_table::ReadDouble(rows.value(positions[i]));
                    }
                    // True for the last row only: with 1000 rows, just number 1000 asks Append to
                    // notify. The count query ran first because a forward-only result can't tell
                    // its length in advance.
                    const bool notify = ordinal == total;
                    // A row that Append refuses is offered up to kReloadAttempts times, with a
                    // Reset after each refusal. After that the loop moves on to the next row.
                    for (int attempt = 0; attempt < kReloadAttempts; ++attempt) {
                        if (Append(row, notify, false)) break;
                        Reset();
                    }
                }
            }
        }
    }
    // Both signals go out once the store lock is gone, also when a query failed.
    emit listModelChanged();
    emit timeRangeChanged();
}

void BeamDataModel::TrimToRangeLocked() {
    if (time_range_ == TIMERANGE_ALL) return;
    // Worked out once before the loop, so the limit doesn't move while points are removed.
    const std::int64_t start = time_range_ == TIMERANGE_CUSTOM ? custom_start_time_ : RangeStartMs(time_range_);
    // Relies on the times being in ascending order and stops at the first one inside. With the
    // 30-second range and a clock at 100000 ms the start is 70000: a point at 60000 goes, one at
    // exactly 70000 stays.
    while (!time_list_.empty() && time_list_.front() < start) {
        // Copied before the pop, because the time is the key for finding the stored row below.
        const std::int64_t removed = time_list_.front();
        time_list_.pop_front();
        centroid_list_.pop_front();
        error_list_.pop_front();
        peak_error_list_.pop_front();
        for (int index : registered_indices_) {
            // A registered series can be empty while time_list_ is not, for instance one
            // registered without a database, and pop_front on an empty deque is undefined.
            if (!data_lists_[index].empty()) data_lists_[index].pop_front();
        }
        if (row_count_ > 0) --row_count_;
        // The lists don't hold every column, so the values to take out of the sums are read back
        // from the table.
        if (database_ != nullptr) SubtractStoredRowLocked(removed);
    }
}

void BeamDataModel::SubtractStoredRowLocked(std::int64_t time) {
    // Undoes for the stored row what AddToSumsLocked did for a new one, so the two must treat NaN
    // and the column range alike. No store lock is taken here, and any failure returns silently
    // with the sums unchanged.
    if (!database_->isOpen()) return;
    QSqlQuery query(*database_);
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String("SELECT * FROM ") + QuotedTable() + QLatin1String(" WHERE time = :time"))) return;
    query.bindValue(QStringLiteral(":time"), Ms(time));
    if (!query.exec()) return;
    const QSqlRecord record = query.record();
    int positions[kDataCount];
    for (int i = 0; i < kDataCount; ++i) positions[i] = record.indexOf(GetColumnName(i));
    while (query.next()) {
        for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
            // With no column in the table there is no stored value to take out.
            if (positions[i] < 0) continue;
            const double v = measurement_table::ReadDouble(query.value(positions[i]));
            if (std::isnan(v)) {
                // A negative count would make the divisor in RefreshRunningStatisticsLocked larger
                // than the number of rows.
                if (missing_counts_[i] > 0) --missing_counts_[i];
                continue;
            }
            // From sum 6 and square sum 20, removing the value 2 leaves 4 and 16.
            sum_data_->data[i] -= v;
            square_sum_data_->data[i] -= v * v;
        }
    }
}

bool BeamDataModel::ReadTimeColumn(std::vector<int64_t>* data, bool all, std::int64_t start_ms,
                                   std::int64_t end_ms) const {
    // Needs a non-null database, and the store lock held by the caller; nothing is locked here
    // because RegisterListModel already holds the lock for two reads in a row, and std::mutex
    // can't be taken twice by one thread.
    QSqlQuery query(*database_);
    query.setForwardOnly(true);
    QString sql = QLatin1String("SELECT time FROM ") + QuotedTable();
    if (!all) sql += QLatin1String(" WHERE :start <= time AND time <= :end");
    sql += QLatin1String(" ORDER BY time ASC");
    bool ok = query.prepare(sql);
    // The placeholders exist only in the ranged form of the statement, so the bounds are ignored
    // when all is set.
    if (ok && !all) {
        query.bindValue(QStringLiteral(":start"), Ms(start_ms));
        query.bindValue(QStringLiteral(":end"), Ms(end_ms));
    }
    ok = ok && query.exec();
    if (!ok) {
        qCritical().noquote() << "BeamDataModel::GetTimeColumn error: " + query.lastError().text();
        // Callers never see old contents after a failure, only an empty vector.
        data->clear();
        return false;
    }
    size_t n = 0;
    while (query.next()) {
        const std::int64_t t = query.value(0).toLongLong();
        // The caller's vector is reused: existing slots are overwritten where they differ, and
        // further rows are appended.
        if (n < data->size()) {
            if ((*data)[n] != t) (*data)[n] = t;
        } else {
            data->push_back(t);
        }
        ++n;
    }
    // Cuts off leftovers: a vector that came with 5 entries and met 3 rows ends with 3.
    data->resize(n);
    return true;
}

// The index must already be checked, since it goes straight to GetColumnName. A column name can't
// be a bound value, so it is quoted into the statement.
bool BeamDataModel::ReadDataColumn(int data_index, std::vector<double>* data, bool all, std::int64_t start_ms,
                                   std::int64_t end_ms) const {
    QSqlQuery query(*database_);
    query.setForwardOnly(true);
    QString sql = QLatin1String("SELECT ") + measurement_table::QuoteIdentifier(GetColumnName(data_index)) +
                  QLatin1String(" FROM ") + QuotedTable();
    if (!all) sql += QLatin1String(" WHERE :start <= time AND time <= :end");
    // Same order as ReadTimeColumn; RegisterListModel pairs the two results by position.
    sql += QLatin1String(" ORDER BY time ASC");
    bool ok = query.prepare(sql);
    if (ok && !all) {
        query.bindValue(QStringLiteral(":start"), Ms(start_ms));
        query.bindValue(QStringLiteral(":end"), Ms(end_ms));
    }
    ok = ok && query.exec();
    if (!ok) {
        qCritical().noquote() << "BeamDataModel::GetDataColumn error: " + query.lastError().text();
        data->clear();
        return false;
    }
    size_t n = 0;
    while (query.next()) {
        const double v = measurement_table::ReadDouble(query.value(0));
        if (n < data->size()) {
            double& slot = (*data)[n];
            // NaN is unequal even to itself, so the second test is what keeps a NaN slot from
            // being rewritten with another NaN.
            if (!(slot == v) && !(std::isnan(slot) && std::isnan(v))) slot = v;
        } else {
            data->push_back(v);
        }
        ++n;
    }
    data->resize(n);
    return true;
}

// The public form checks the pointers and takes the store lock, then leaves the work to
// ReadTimeColumn. A null argument returns false before anything is locked.
bool BeamDataModel::GetTimeColumn(std::vector<int64_t>* data, bool all, QDateTime start, QDateTime end) {
    if (data == nullptr || database_ == nullptr) return false;
    std::unique_lock<std::mutex> store = LockStore();
    return ReadTimeColumn(data, all, start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch());
}

bool BeamDataModel::GetDataColumn(int data_index, std::vector<double>* data, bool all, QDateTime start, QDateTime end) {
    if (data == nullptr || database_ == nullptr) return false;
    if (!ValidIndex(data_index)) {
        qCritical().noquote() << "BeamDataModel::GetDataColumn error: no column for index" << data_index;
        // Unlike a null argument, a bad index also empties the vector, so the caller can't mistake
        // old values for this column.
        data->clear();
        return false;
    }
    std::unique_lock<std::mutex> store = LockStore();
    return ReadDataColumn(data_index, data, all, start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch());
}

bool BeamDataModel::GetTimeColumn(std::vector<int64_t>* data, int desc_row_count) {
    if (data == nullptr || database_ == nullptr) return false;
    std::unique_lock<std::mutex> store = LockStore();
    QSqlQuery query(*database_);
    query.setForwardOnly(true);
    // Descending order with a limit is what selects the newest rows; ascending order would pick
    // the oldest.
    bool ok = query.prepare(QLatin1String("SELECT time FROM ") + QuotedTable() +
                            QLatin1String(" ORDER BY time DESC LIMIT :count"));
    query.bindValue(QStringLiteral(":count"), desc_row_count);
    ok = ok && query.exec();
    if (!ok) {
        qCritical().noquote() << "BeamDataModel::GetTimeColumn error: " + query.lastError().text();
        data->clear();
        return false;
    }
    std::vector<int64_t> newest_first;
    while (query.next()) newest_first.push_back(query.value(0).toLongLong());
    // Turned round so the caller gets ascending time, as from the ranged form. For times 1 to 5
    // and a count of 2 the query yields 5, 4 and the caller gets 4, 5.
    data->assign(newest_first.rbegin(), newest_first.rend());
    return true;
}

bool BeamDataModel::GetDataColumn(int data_index, std::vector<double>* data, int desc_row_count) {
    if (data == nullptr || database_ == nullptr) return false;
    if (!ValidIndex(data_index)) {
        qCritical().noquote() << "BeamDataModel::GetDataColumn error: no column for index" << data_index;
        data->clear();
        return false;
    }
    std::unique_lock<std::mutex> store = LockStore();
    QSqlQuery query(*database_);
    query.setForwardOnly(true);
    bool ok =
        query.prepare(QLatin1String("SELECT ") + measurement_table::QuoteIdentifier(GetColumnName(data_index)) +
                      QLatin1String(" FROM ") + QuotedTable() + QLatin1String(" ORDER BY time DESC LIMIT :count"));
    query.bindValue(QStringLiteral(":count"), desc_row_count);
    ok = ok && query.exec();
    if (!ok) {
        qCritical().noquote() << "BeamDataModel::GetDataColumn error: " + query.lastError().text();
        data->clear();
        return false;
    }
    std::vector<double> newest_first;
    while (query.next()) newest_first.push_back(measurement_table::ReadDouble(query.value(0)));
    // Reversed like the times, so equal counts line up by position. The store lock is released
    // between the two calls, so a row inserted in between shifts one result against the other.
    data->assign(newest_first.rbegin(), newest_first.rend());
    return true;
}

int BeamDataModel::GetIndexOfNearestTime(QDateTime time) {
    const std::int64_t t = time.toMSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(model_mutex_);
    const int n = static_cast<int>(time_list_.size());
    // An empty list also answers 0, so the caller must check that there is an element before using
    // the index.
    if (n <= 1) return 0;
    int low = 0;
    int high = n - 1;
    // Closes in on the first time not before t, or on the last entry if all are earlier. Starting
    // high at n - 1 keeps low a valid index. For 10, 20, 30 and t = 24, mid is 1, low moves to 2
    // and the loop ends.
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (time_list_[mid] == t) return mid;
        if (time_list_[mid] > t) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    // The target is at or before the first entry, so there is no earlier neighbour to compare.
    if (low == 0) return 0;
    const std::int64_t before = t - time_list_[low - 1];
    const std::int64_t after = time_list_[low] - t;
    // When t lies past the last entry, after is negative, so sizes are compared: for 10, 20, 30
    // and t = 50 they are 30 and 20, and index 2 wins.
    const std::int64_t d_before = before < 0 ? -before : before;
    const std::int64_t d_after = after < 0 ? -after : after;
    // A tie goes to the earlier entry: t = 25 between 20 and 30 gives the index of 20.
    return d_after < d_before ? low : low - 1;
}

}  // namespace mirstad_sdk
