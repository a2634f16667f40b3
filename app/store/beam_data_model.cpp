// BeamDataModel: construction, Reset, Append, the buffer of recent frames and
// the property reads. The list models and handshake, the time ranges and table
// reads, and the statistics and events are in beam_data_model_*.cpp.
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

// The Clear call makes the five result objects before anyone can read the model, so the getters,
// which dereference them without a null check, work before the first Append.
BeamDataModel::BeamDataModel(QSqlDatabase* database, QString table_name, std::mutex* database_mutex, QObject* parent)
    : QObject(parent), database_(database), table_name_(std::move(table_name)), database_mutex_(database_mutex) {
    Clear();
}

BeamDataModel::~BeamDataModel() = default;

// The list is built once, on the first call, and starts with an empty name for every metric. Names
// are then placed by each column's own index, so the order of kColumns does not matter and a
// metric without a column keeps its empty name.
QString BeamDataModel::GetColumnName(int data_index) {
    static const QStringList names = [] {
        QStringList list;
        for (int i = 0; i < kDataCount; ++i) list << QString();
        for (const measurement_table::Column& c : measurement_table::kColumns) {
            if (c.source != measurement_table::Source::kTime) list[c.index] = QString::fromLatin1(c.name);
        }
        return list;
    }();
    return ValidIndex(data_index) ? names[data_index] : QString();
}

// ---------------------------------------------------------------------------
// Construction, Reset, Append

void BeamDataModel::Clear() {
    {
        // Locals are destroyed in reverse order, so the write guard must be declared after the
        // lock: writing then ends while model_mutex_ is still held.
        std::lock_guard<std::mutex> lock(model_mutex_);
        const ListModelWriteGuard writing(*this);
        // Fresh objects replace the old ones because an appended result may still be shared with
        // other holders. The getters index data unchecked, so a default MetaImage has to carry
        // kDataCount values.
        current_data_ = std::make_shared<MetaImage>();
        mean_data_ = std::make_shared<MetaImage>();
        stdev_data_ = std::make_shared<MetaImage>();
        sum_data_ = std::make_shared<MetaImage>();
        square_sum_data_ = std::make_shared<MetaImage>();
        ClearListsLocked();
        {
            std::lock_guard<std::mutex> images(image_mutex_);
            recent_images_.clear();
        }
        row_count_ = 0;
        std::fill(missing_counts_.begin(), missing_counts_.end(), 0);
    }
    // model_mutex_ is not recursive: emitted inside the block above, this would deadlock a direct
    // receiver that calls a getter.
    emit dataChanged();
    emit countChanged();
    emit listModelChanged();
}

// Unlike Clear, this leaves the buffer of recent frames alone, so GetImagesAfterEvent can still
// return frames from before the reset.
void BeamDataModel::Reset() {
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        const ListModelWriteGuard writing(*this);
        row_count_ = 0;
        std::fill(missing_counts_.begin(), missing_counts_.end(), 0);
        // Zeroing in place is enough here, since the getters copy values out under model_mutex_
        // and hand out no pointer to these objects.
        ZeroMetrics(*mean_data_);
        ZeroMetrics(*stdev_data_);
        ZeroMetrics(*sum_data_);
        ZeroMetrics(*square_sum_data_);
        // The newest result is shared with the profiler's history and others:
        // keep theirs intact and show zeros through a copy of our own.
        auto zeroed = std::make_shared<MetaImage>(*current_data_);
        ZeroMetrics(*zeroed);
        current_data_ = std::move(zeroed);
        ClearListsLocked();
    }
    emit countChanged();
    emit listModelChanged();
    emit dataChanged();
}

// The model keeps the pointer itself, both as the newest result and in the frame buffer, so the
// caller must not alter the record afterwards. The notify flag does not affect eventOccured, which
// depends on check_events alone.
bool BeamDataModel::Append(std::shared_ptr<MetaImage> data, bool notify, bool check_events) {
    if (!data || static_cast<int>(data->data.size()) < kDataCount) {
        qWarning() << "BeamDataModel::Append: result without its" << kDataCount << "values ignored";
        return false;
    }
    // Every signal goes out after the locks are released: a receiver on this
    // thread (a direct connection) may read the model.
    std::vector<EventCondition> met;
    bool appended = false;
    {
        std::lock_guard<std::mutex> lock(model_mutex_);
        const ListModelWriteGuard writing(*this);

        // The pairs are ordered before anything reads them, so the lists, event checks and sums
        // all see the same order. This happens even to a result that is then refused as too old.
        OrderPair(data->data, INDEX_D4SIG_MAJOR);
        OrderPair(data->data, INDEX_FWHM_MAJOR);
        OrderPair(data->data, INDEX_1E2_MAJOR);

        // The comparison is with the newest list point, and equal times pass: after a point at
        // 1000, a result at 999 is refused and one at 1000 is accepted.
        if (!time_list_.empty() && data->time < time_list_.back()) {
            qDebug().noquote() << "Inserting data is earlier than the previously inserted data. whole data size="
                               << time_list_.size();
        } else {
            appended = true;
            ++row_count_;
            target_position_ = QPointF(data->data[INDEX_TARGET_POSITION_X], data->data[INDEX_TARGET_POSITION_Y]);
            UpdateListModels(*data);
            TrimToRangeLocked();
            // This must come before the sums and current_data_ are updated. Until then
            // current_data_ is the previous result and the sums lack the new values; checked
            // later, a result would be compared with itself.
            if (check_events) met = CheckEventsLocked(data);
            AddToSumsLocked(data->data);
            RefreshRunningStatisticsLocked();
            current_data_ = data;

            {
                std::lock_guard<std::mutex> images(image_mutex_);
                // With the limit at 11, the twelfth frame pushes out the oldest.
                recent_images_.push_back(data);
                while (static_cast<int>(recent_images_.size()) > recent_image_limit_) recent_images_.pop_front();
                // Arrivals need a counter of their own, because the buffer's size stops growing
                // once it is full.
                ++appended_image_count_;
            }
            image_appended_.notify_all();
        }
    }
    // A refused result also gets this signal when notify is set; the other signals are sent for
    // stored results only.
    if (notify) emit countChanged();
    if (!appended) return false;
    for (const EventCondition& c : met) emit eventOccured(data, c);
    if (notify) {
        emit dataChanged();
        emit listModelChanged();
    }
    return true;
}

std::vector<cv::Mat> BeamDataModel::GetImagesAfterEvent(int count, std::chrono::milliseconds timeout) {
    return GetImagesAfterEvent(count, timeout, nullptr);
}

// This only wakes the waiters. The owner must set its cancel flag first, or a waiter finds nothing
// changed and goes back to sleep.
void BeamDataModel::WakeImageWaiters() {
    // Taking the mutex orders the wake after a waiter's check of its flag.
    { std::lock_guard<std::mutex> images(image_mutex_); }
    image_appended_.notify_all();
}

std::vector<cv::Mat> BeamDataModel::GetImagesAfterEvent(int count, std::chrono::milliseconds timeout,
                                                        const std::atomic<bool>* cancel) {
    // Callers take turns because they share one arrival counter, which a second caller would
    // reset. Time spent queuing here is not covered by the timeout, and the cancel flag is not
    // looked at meanwhile.
    std::lock_guard<std::mutex> waiting(event_wait_mutex_);
    std::unique_lock<std::mutex> images(image_mutex_);
    // Frames buffered before this call do not count towards the wait.
    appended_image_count_ = 0;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    // A count of zero or less skips the wait and the cancel check, and returns the buffer as it
    // stands.
    if (count > 0) {
        // The wait releases image_mutex_ while asleep, so Append can add frames. The predicate is
        // tested again on each wake, which covers spurious ones.
        const bool arrived =
            image_appended_.wait_for(images, timeout, [&] { return appended_image_count_ >= count || cancelled(); });
        // Cancelling also makes the wait succeed, so it is tested first; it gives an empty result
        // even if enough frames arrived.
        if (cancelled()) return {};
        if (!arrived) {
            qWarning().noquote() << "BeamDataModel::GetImagesAfterEvent: only" << appended_image_count_ << "of" << count
                                 << "frames arrived within" << timeout.count() << "ms";
        }
    }
    std::vector<cv::Mat> frames;
    frames.reserve(recent_images_.size());
    // The whole buffer is returned, not just the awaited frames: with 11 buffered and a count of
    // 3, the caller gets at least 8 older ones too. Cloning under the lock holds up Append, but
    // leaves the caller with pixels of its own.
    for (const auto& record : recent_images_) frames.push_back(record->frame.clone());
    return frames;
}

// ---------------------------------------------------------------------------
// Property reads

int BeamDataModel::listModelPolicy() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return list_model_policy_;
}

// The two custom policies have no text here and give an empty string.
QString BeamDataModel::listModelPolicyString() const {
    switch (listModelPolicy()) {
        case POLICY_ALL:
            return QStringLiteral("All");
        case POLICY_ONLY_FIFTH:
            return QStringLiteral("Only the 5th data each time");
        case POLICY_ONLY_TENTH:
            return QStringLiteral("Only the 10th data each time");
        case POLICY_FIVE_AVER_TO_ONE:
            return QStringLiteral("Average of 5 consecutive data");
        case POLICY_TEN_AVER_TO_ONE:
            return QStringLiteral("Average of 10 consecutive data");
        default:
            return QString();
    }
}

int BeamDataModel::listModelPolicyCustom() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return list_model_policy_custom_;
}

int BeamDataModel::timeRange() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return time_range_;
}

// This counts list points, not appended results, so a policy that thins or averages makes it
// smaller than the number of results.
int BeamDataModel::count() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return static_cast<int>(time_list_.size());
}

QDateTime BeamDataModel::time() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return QDateTime::fromMSecsSinceEpoch(current_data_->time);
}

// Separate getter calls could straddle an Append and mix two results; one lock over all four
// copies prevents that.
BeamDataModel::LatestValues BeamDataModel::ReadLatestValues() const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return LatestValues{current_data_->time, current_data_->data, mean_data_->data, stdev_data_->data};
}

double BeamDataModel::CurrentValue(int index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return current_data_->data[index];
}

// The index must be the first of a pair, as the next element is read too. Values 3 and 5 give 5 in
// either order; if one is NaN the comparison fails and the first element is returned.
double BeamDataModel::CurrentPairMax(int index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return std::max(current_data_->data[index], current_data_->data[index + 1]);
}

double BeamDataModel::CurrentPairMin(int index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return std::min(current_data_->data[index], current_data_->data[index + 1]);
}

// A missing end point, as when the axis is empty, reads as (-1, -1).
cv::Point2d BeamDataModel::CurrentAxisPoint(bool major, int which) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    const auto& axis = major ? current_data_->majorAxis : current_data_->minorAxis;
    if (which < 0 || which >= static_cast<int>(axis.size())) return cv::Point2d(-1.0, -1.0);
    return axis[which];
}

// Width means need no max or min over the pair, because Append orders each pair before adding it
// to the sums.
double BeamDataModel::MeanValue(int index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return mean_data_->data[index];
}

double BeamDataModel::StdevValue(int index) const {
    std::lock_guard<std::mutex> lock(model_mutex_);
    return stdev_data_->data[index];
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_beam_data_model.cpp"
