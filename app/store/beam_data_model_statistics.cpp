// BeamDataModel: running statistics (mean and standard deviation) and event
// conditions.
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
// Statistics and events

void BeamDataModel::AddToSumsLocked(const std::vector<double>& values) {
    for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
        const double v = values[i];
        // A NaN added to a running sum could never be subtracted out again, so it is counted
        // instead. The count lets each column divide by the number of values it really has.
        if (std::isnan(v)) {
            ++missing_counts_[i];
            continue;
        }
        sum_data_->data[i] += v;
        square_sum_data_->data[i] += v * v;
    }
}

void BeamDataModel::RefreshRunningStatisticsLocked() {
    for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
        // With 10 rows of which 3 lack this value, n is 7.
        const int n = row_count_ - missing_counts_[i];
        // Below two values the earlier mean and deviation stay in place.
        if (n < 2) continue;
        // Works from the sums alone, without the rows. Values 2 and 4 give sum 6 and square sum
        // 20, so the mean is 3, the variance 20 / 2 - 9 = 1 and the deviation 1. The divisor is n,
        // while RefreshMeanStdev uses n - 1.
        const double mean = sum_data_->data[i] / n;
        // Rounding can leave a tiny negative variance for nearly constant values.
        const double variance = std::max(0.0, square_sum_data_->data[i] / n - mean * mean);
        mean_data_->data[i] = mean;
        stdev_data_->data[i] = std::sqrt(variance);
    }
}

void BeamDataModel::RefreshMeanStdev() {
    if (database_ == nullptr) return;
    Bounds bounds{0, 0};
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        // The bounds are copied and model_mutex_ released before the store is locked. Holding it
        // while waiting for the store would reverse the store-then-model order of
        // RegisterListModel and could deadlock.
        bounds = CurrentBoundsLocked();
    }
    // Results gather in local vectors, so the model is locked only for the final copy and not
    // during the queries.
    std::vector<double> means(kDataCount, 0.0);
    std::vector<double> stdevs(kDataCount, 0.0);
    {
        std::unique_lock<std::mutex> store = LockStore();
        std::vector<double> values;
        for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
            // Cleared for each column, so a query that fails yields mean 0 and deviation 0 rather
            // than the previous column's figures.
            values.clear();
            QSqlQuery query(*database_);
            query.setForwardOnly(true);
            if (query.prepare(QLatin1String("SELECT ") + measurement_table::QuoteIdentifier(GetColumnName(i)) +
                              QLatin1String(" FROM ") + QuotedTable() +
                              QLatin1String(" WHERE :start <= time AND time <= :end"))) {
                query.bindValue(QStringLiteral(":start"), Ms(bounds.start_ms));
                query.bindValue(QStringLiteral(":end"), Ms(bounds.end_ms));
                if (query.exec()) {
                    while (query.next()) {
                        const double v = measurement_table::ReadDouble(query.value(0));
                        if (!std::isnan(v)) values.push_back(v);
                    }
                }
            }
            const size_t n = values.size();
            double sum = 0.0;
            for (double v : values) sum += v;
            const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
            double stdev = 0.0;
            // The n - 1 divisor needs at least two values; a single one gets deviation 0. For 2
            // and 4, d is 2 and the deviation is the root of 2 / 1, about 1.41.
            if (n > 1) {
                double d = 0.0;
                for (double v : values) d += (v - mean) * (v - mean);
                stdev = std::sqrt(d / static_cast<double>(n - 1));
            }
            means[i] = mean;
            stdevs[i] = stdev;
        }
    }
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
            // Replaces the published figures only. The running sums are untouched, so the next
            // RefreshRunningStatisticsLocked writes its own figures over these wherever a column
            // has two values or more.
            mean_data_->data[i] = means[i];
            stdev_data_->data[i] = stdevs[i];
        }
    }
    emit dataChanged();
}

void BeamDataModel::StartRefreshMeanStdevInterval(int /*interval_milliseconds*/) {}

void BeamDataModel::StopRefreshMeanStdevInterval() {}

std::vector<EventCondition> BeamDataModel::CheckEventsLocked(const std::shared_ptr<MetaImage>& r) const {
    // Returns copies of the conditions that r meets, in the order they are held. The caller must
    // hold model_mutex_, since the conditions, the means and the current result are all read here.
    std::vector<EventCondition> met;
    const auto& v = r->data;
    for (const EventCondition& c : event_conditions_) {
        const MetaImage* reference = nullptr;
        if (c.comparison_target == EVENTCOMPARISONTARGET_MEAN) {
            reference = mean_data_.get();
        } else if (c.comparison_target == EVENTCOMPARISONTARGET_PREV_DATA) {
            // This is the previous result only as long as r has not yet been stored as the current
            // one, so the check must run before that.
            reference = current_data_.get();
        } else {
            continue;  // unknown comparison: never fires
        }
        const auto& ref = reference->data;
        double difference = std::numeric_limits<double>::quiet_NaN();
        switch (c.data_target) {
            case EVENTDATATARGET_CENTROID:
                // Straight-line distance, so a shift of 3 in x and 4 in y counts as 5.
                difference = std::hypot(v[INDEX_CENTROID_X] - ref[INDEX_CENTROID_X],
                                        v[INDEX_CENTROID_Y] - ref[INDEX_CENTROID_Y]);
                break;
            case EVENTDATATARGET_ERROR:
                difference = std::hypot(v[INDEX_ERROR_X] - ref[INDEX_ERROR_X], v[INDEX_ERROR_Y] - ref[INDEX_ERROR_Y]);
                break;
            case EVENTDATATARGET_POWER:
                // The absolute change, so a drop fires as readily as a rise.
                difference = std::fabs(v[INDEX_POWER] - ref[INDEX_POWER]);
                break;
            case EVENTDATATARGET_DIAMETER:
                difference = std::fabs(v[INDEX_DIAMETER] - ref[INDEX_DIAMETER]);
                break;
            default:
                continue;  // unknown target: never fires
        }
        // A difference equal to the threshold fires. If either side is NaN the comparison is
        // false, so a missing measurement never fires.
        if (difference >= c.value) met.push_back(c);
    }
    return met;
}

void BeamDataModel::AddEventCondition(const EventCondition& condition) {
    std::lock_guard<std::mutex> lock(model_mutex_);
    // An equal condition is kept once, otherwise one result would report it twice.
    if (std::find(event_conditions_.begin(), event_conditions_.end(), condition) == event_conditions_.end()) {
        event_conditions_.push_back(condition);
    }
}

void BeamDataModel::RemoveEventCondition(const EventCondition& condition) {
    std::lock_guard<std::mutex> lock(model_mutex_);
    auto found = std::find(event_conditions_.begin(), event_conditions_.end(), condition);
    if (found == event_conditions_.end()) return;
    *found = event_conditions_.back();
    // The last entry has taken the removed one's place, which avoids shifting the rest but changes
    // the order in which CheckEventsLocked reports.
    event_conditions_.pop_back();
}

void BeamDataModel::ClearEventConditions() {
    std::lock_guard<std::mutex> lock(model_mutex_);
    event_conditions_.clear();
}

}  // namespace mirstad_sdk
