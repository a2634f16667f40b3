// BeamDataModel: the list models the graphs draw from, and the reader/writer
// handshake that guards them.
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
// List models and the handshake

void BeamDataModel::UpdateListModels(const MetaImage& r) {
    // One result comes in per call, and the policy decides whether it becomes a list point, is
    // only counted, or is summed. A policy that is none of the known kinds adds nothing. In the
    // grouping branches policy_count_ is the position in its group of the result in hand, so it
    // runs from 1 to n.
    const auto& v = r.data;
    const QPointF centroid(v[INDEX_CENTROID_X], v[INDEX_CENTROID_Y]);
    const QPointF error(v[INDEX_ERROR_X], v[INDEX_ERROR_Y]);
    const QPointF peak_error(v[INDEX_PEAK_ERROR_X], v[INDEX_PEAK_ERROR_Y]);
    const int policy = list_model_policy_;
    const int n = GroupSize(policy, list_model_policy_custom_);

    if (policy == POLICY_ALL) {
        AddListPoint(r.time, centroid, error, peak_error, v.data(), 1.0);
    } else if (IsDecimating(policy)) {
        if (n < 1) return;  // a custom size below 1 never closes a group
        // With n = 5 the count starts at 1, results one to four raise it to 5, and the fifth is
        // stored as it is and sets the count back to 1.
        if (policy_count_ == n) {
            AddListPoint(r.time, centroid, error, peak_error, v.data(), 1.0);
            policy_count_ = 1;
        } else {
            ++policy_count_;
        }
    } else if (IsAveraging(policy)) {
        if (n < 1) return;
        // The sums take the result in before the group is tested for its end, so the closing
        // result counts towards the mean.
        centroid_sum_ += centroid;
        error_sum_ += error;
        peak_error_sum_ += peak_error;
        // Only registered columns are summed. A NaN makes that column's mean NaN for this group
        // alone, since the restart zeroes the sums.
        for (int index : registered_indices_) data_sums_[index] += v[index];
        if (policy_count_ == n) {
            const double d = static_cast<double>(n);
            // The three points are divided here, but the column sums go in whole and AddListPoint
            // divides them by d: a sum of 50 over a group of 5 is stored as 10.
            AddListPoint(r.time, centroid_sum_ / d, error_sum_ / d, peak_error_sum_ / d, data_sums_.data(), d);
            RestartGroupLocked();
        } else {
            ++policy_count_;
        }
    }
}

void BeamDataModel::AddListPoint(std::int64_t time, QPointF centroid, QPointF error, QPointF peak_error,
                                 const double* values, double divisor) {
    // The time list and the three point lists grow together, so one position means the same result
    // in all four. TrimToRangeLocked relies on this when it pops their fronts together.
    time_list_.push_back(time);
    centroid_list_.push_back(centroid);
    error_list_.push_back(error);
    peak_error_list_.push_back(peak_error);
    for (int index : registered_indices_) data_lists_[index].emplace_back(time, values[index] / divisor);
}

// Empties the contents but keeps registered_indices_, so registered columns go on filling
// afterwards. The half-filled group goes too, or its sums would leak into the first new point.
void BeamDataModel::ClearListsLocked() {
    time_list_.clear();
    centroid_list_.clear();
    error_list_.clear();
    peak_error_list_.clear();
    for (auto& series : data_lists_) series.clear();
    RestartGroupLocked();
}

void BeamDataModel::RestartGroupLocked() {
    // Starts at 1, not 0, because UpdateListModels compares the count with n before raising it.
    policy_count_ = 1;
    centroid_sum_ = QPointF();
    error_sum_ = QPointF();
    peak_error_sum_ = QPointF();
    std::fill(data_sums_.begin(), data_sums_.end(), 0.0);
}

void BeamDataModel::BeginWrite() {
    std::unique_lock<std::mutex> lock(handshake_mutex_);
    // Sleeps until no reader has its flag set; with no readers at all it passes at once. There is
    // no timeout, so a reader that never clears its flag holds the writer here. The check and the
    // setting of writing_ happen under one hold of the mutex, so no flag can change between them.
    handshake_condition_.wait(lock, [this] {
        return std::none_of(reader_in_use_.begin(), reader_in_use_.end(), [](const auto& r) { return r.second; });
    });
    writing_ = true;
}

void BeamDataModel::EndWrite() {
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    writing_ = false;
}

bool BeamDataModel::IsWriting() const {
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    return writing_;
}

void BeamDataModel::SetListModelInUse(int reader_id, bool in_use) {
    {
        std::lock_guard<std::mutex> lock(handshake_mutex_);
        auto found = reader_in_use_.find(reader_id);
        // An unknown or removed id is ignored. Writing through operator[] would create an entry
        // that could block writers with no reader behind it.
        if (found == reader_in_use_.end()) return;
        found->second = in_use;
        // Raising a flag can't end a writer's wait, so only lowering it goes on to the notify.
        if (in_use) return;
    }
    handshake_condition_.notify_all();
}

int BeamDataModel::AddListModelReader() {
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    // Ids only count up, so a removed reader's id is not handed out again by this counter.
    const int id = next_reader_id_++;
    reader_in_use_[id] = false;
    return id;
}

void BeamDataModel::RemoveListModelReader(int reader_id) {
    {
        std::lock_guard<std::mutex> lock(handshake_mutex_);
        reader_in_use_.erase(reader_id);
    }
    // The removed reader may have been the one a writer was waiting for, so waiters must test
    // again.
    handshake_condition_.notify_all();
}

// Hands out a reference to the live series without locking, so the caller must keep its reader
// flag set while using it. An invalid index gets a shared empty series that outlives the call.
const std::deque<BeamDataModel::SeriesPoint>& BeamDataModel::DataList(int data_index) const {
    static const std::deque<SeriesPoint> empty;
    return ValidIndex(data_index) ? data_lists_[data_index] : empty;
}

bool BeamDataModel::IsListModelRegistered(int data_index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return std::find(registered_indices_.begin(), registered_indices_.end(), data_index) != registered_indices_.end();
}

bool BeamDataModel::RegisterListModel(int data_index) {
    if (!ValidIndex(data_index)) return false;

    // Store mutex first, then the model's: the same order as the store's insert.
    std::unique_lock<std::mutex> store = LockStore();
    std::lock_guard<std::mutex> lock(model_mutex_);
    if (std::find(registered_indices_.begin(), registered_indices_.end(), data_index) != registered_indices_.end()) {
        return false;
    }
    // Taken once for both reads: a relative range moves with the clock, and two separate calls
    // could cover different rows.
    const Bounds bounds = CurrentBoundsLocked();
    std::vector<int64_t> stored_time;
    std::vector<double> stored_data;
    if (database_ != nullptr) {
        ReadTimeColumn(&stored_time, false, bounds.start_ms, bounds.end_ms);
        ReadDataColumn(data_index, &stored_data, false, bounds.start_ms, bounds.end_ms);
    }

    // Taken only after the queries, so readers are not held off while the database works.
    const ListModelWriteGuard writing(*this);
    auto& series = data_lists_[data_index];
    series.clear();
    // Both reads use the same bounds and time order, so entry k of each belongs to the same row. A
    // failed read leaves its vector empty, which shows up here as a difference when the other one
    // has rows.
    if (stored_time.size() != stored_data.size()) {
        qCritical().noquote()
            << "BeamDataModel::RegisterListModel failed: The count of stored_time and stored_data are different.";
        return false;
    }
    for (size_t k = 0; k < stored_time.size(); ++k) series.emplace_back(stored_time[k], stored_data[k]);
    // Comes last, so a failed registration leaves the index free to be tried again.
    registered_indices_.push_back(data_index);
    return true;
}

void BeamDataModel::SetListModelPolicy(int policy) {
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        if (policy == list_model_policy_) return;
        const ListModelWriteGuard writing(*this);
        list_model_policy_ = policy;
        // Points made under the old policy can't share a list with new ones, so everything starts
        // afresh.
        ClearListsLocked();
    }
    // Emitted after model_mutex_ is released: a directly connected slot that calls back into a
    // locking method would otherwise deadlock.
    emit listModelPolicyChanged(policy);
    emit listModelChanged();
}

void BeamDataModel::SetListModelPolicyCustom(int value) {
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        if (value == list_model_policy_custom_) return;
        const ListModelWriteGuard writing(*this);
        list_model_policy_custom_ = value;
        // Clears even when the current policy does not use the custom size.
        ClearListsLocked();
    }
    emit listModelPolicyCustomChanged(value);
    emit listModelChanged();
}

}  // namespace mirstad_sdk
