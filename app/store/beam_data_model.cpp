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

#include "app/store/measurement_table.h"

namespace mirstad_sdk {
namespace {

constexpr int kFirstStatisticIndex = BeamDataModel::INDEX_CENTROID_X;  // 0 to 2 have none
constexpr int kReloadAttempts = 6;
constexpr std::int64_t kAllStartMs = std::numeric_limits<std::int64_t>::min();

// Seconds covered by the relative ranges TIMERANGE_LAST30SECS .. LAST24HOURS.
constexpr std::int64_t kRangeSeconds[] = {30, 300, 900, 1800, 3600, 10800, 21600, 43200, 86400};

bool ValidIndex(int index) { return index >= 0 && index < BeamDataModel::kDataCount; }

int GroupSize(int policy, int custom) {
  switch (policy) {
    case BeamDataModel::POLICY_ONLY_FIFTH:
    case BeamDataModel::POLICY_FIVE_AVER_TO_ONE:
      return 5;
    case BeamDataModel::POLICY_ONLY_TENTH:
    case BeamDataModel::POLICY_TEN_AVER_TO_ONE:
      return 10;
    case BeamDataModel::POLICY_ONLY_CUSTOMTH:
    case BeamDataModel::POLICY_CUSTOM_AVER_TO_ONE:
      return custom;
    default:
      return 1;
  }
}

bool IsAveraging(int policy) {
  return policy == BeamDataModel::POLICY_FIVE_AVER_TO_ONE || policy == BeamDataModel::POLICY_TEN_AVER_TO_ONE ||
         policy == BeamDataModel::POLICY_CUSTOM_AVER_TO_ONE;
}

bool IsDecimating(int policy) {
  return policy == BeamDataModel::POLICY_ONLY_FIFTH || policy == BeamDataModel::POLICY_ONLY_TENTH ||
         policy == BeamDataModel::POLICY_ONLY_CUSTOMTH;
}

// Orders a width pair in place: the major entry the larger. An undecided
// comparison (a NaN) leaves the pair as it came.
void OrderPair(std::vector<double>& v, int major) {
  if (v[major] < v[major + 1]) std::swap(v[major], v[major + 1]);
}

void ZeroMetrics(MetaImage& m) { std::fill(m.data.begin(), m.data.end(), 0.0); }

QVariant Ms(std::int64_t ms) { return QVariant(static_cast<qlonglong>(ms)); }

}  // namespace

BeamDataModel::BeamDataModel(QSqlDatabase* database, QString table_name, std::mutex* database_mutex,
                             QObject* parent)
    : QObject(parent), database_(database), table_name_(std::move(table_name)), database_mutex_(database_mutex) {
  Clear();
}

BeamDataModel::~BeamDataModel() = default;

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
    std::lock_guard<std::mutex> lock(model_mutex_);
    BeginWrite();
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
    EndWrite();
  }
  emit dataChanged();
  emit countChanged();
  emit listModelChanged();
}

void BeamDataModel::Reset() {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    BeginWrite();
    row_count_ = 0;
    std::fill(missing_counts_.begin(), missing_counts_.end(), 0);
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
    EndWrite();
  }
  emit countChanged();
  emit listModelChanged();
  emit dataChanged();
}

bool BeamDataModel::Append(std::shared_ptr<MetaImage> data, bool notify, bool check_events) {
  if (!data || static_cast<int>(data->data.size()) < kDataCount) {
    qWarning() << "BeamDataModel::Append: result without its" << kDataCount << "values ignored";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    BeginWrite();
    if (notify) emit countChanged();

    OrderPair(data->data, INDEX_D4SIG_MAJOR);
    OrderPair(data->data, INDEX_FWHM_MAJOR);
    OrderPair(data->data, INDEX_1E2_MAJOR);

    if (!time_list_.empty() && data->time < time_list_.back()) {
      qDebug().noquote() << "Inserting data is earlier than the previously inserted data. whole data size="
                         << time_list_.size();
      EndWrite();
      return false;
    }

    ++row_count_;
    target_position_ = QPointF(data->data[INDEX_TARGET_POSITION_X], data->data[INDEX_TARGET_POSITION_Y]);
    UpdateListModels(*data);
    TrimToRangeLocked();
    if (check_events) CheckEventsLocked(data);
    AddToSumsLocked(data->data);
    RefreshRunningStatisticsLocked();
    current_data_ = data;

    {
      std::lock_guard<std::mutex> images(image_mutex_);
      recent_images_.push_back(data->frame.clone());
      while (static_cast<int>(recent_images_.size()) > recent_image_limit_) recent_images_.pop_front();
      ++appended_image_count_;
    }
    image_appended_.notify_all();
    EndWrite();
  }
  if (notify) {
    emit dataChanged();
    emit listModelChanged();
  }
  return true;
}

std::vector<cv::Mat> BeamDataModel::GetImagesAfterEvent(int count, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> waiting(event_wait_mutex_);
  std::unique_lock<std::mutex> images(image_mutex_);
  appended_image_count_ = 0;
  if (count > 0) {
    const bool arrived = image_appended_.wait_for(images, timeout, [&] { return appended_image_count_ >= count; });
    if (!arrived) {
      qWarning().noquote() << "BeamDataModel::GetImagesAfterEvent: only" << appended_image_count_ << "of" << count
                           << "frames arrived within" << timeout.count() << "ms";
    }
  }
  std::vector<cv::Mat> frames;
  frames.reserve(recent_images_.size());
  for (const cv::Mat& frame : recent_images_) frames.push_back(frame.clone());
  return frames;
}

// ---------------------------------------------------------------------------
// List models and the handshake

void BeamDataModel::UpdateListModels(const MetaImage& r) {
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
    if (policy_count_ == n) {
      AddListPoint(r.time, centroid, error, peak_error, v.data(), 1.0);
      policy_count_ = 1;
    } else {
      ++policy_count_;
    }
  } else if (IsAveraging(policy)) {
    if (n < 1) return;
    centroid_sum_ += centroid;
    error_sum_ += error;
    peak_error_sum_ += peak_error;
    for (int index : registered_indices_) data_sums_[index] += v[index];
    if (policy_count_ == n) {
      const double d = static_cast<double>(n);
      AddListPoint(r.time, centroid_sum_ / d, error_sum_ / d, peak_error_sum_ / d, data_sums_.data(), d);
      RestartGroupLocked();
    } else {
      ++policy_count_;
    }
  }
}

void BeamDataModel::AddListPoint(std::int64_t time, QPointF centroid, QPointF error, QPointF peak_error,
                                 const double* values, double divisor) {
  time_list_.push_back(time);
  centroid_list_.push_back(centroid);
  error_list_.push_back(error);
  peak_error_list_.push_back(peak_error);
  for (int index : registered_indices_) data_lists_[index].emplace_back(time, values[index] / divisor);
}

void BeamDataModel::ClearListsLocked() {
  time_list_.clear();
  centroid_list_.clear();
  error_list_.clear();
  peak_error_list_.clear();
  for (auto& series : data_lists_) series.clear();
  RestartGroupLocked();
}

void BeamDataModel::RestartGroupLocked() {
  policy_count_ = 1;
  centroid_sum_ = QPointF();
  error_sum_ = QPointF();
  peak_error_sum_ = QPointF();
  std::fill(data_sums_.begin(), data_sums_.end(), 0.0);
}

void BeamDataModel::BeginWrite() {
  std::unique_lock<std::mutex> lock(handshake_mutex_);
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
    if (found == reader_in_use_.end()) return;
    found->second = in_use;
    if (in_use) return;
  }
  handshake_condition_.notify_all();
}

int BeamDataModel::AddListModelReader() {
  std::lock_guard<std::mutex> lock(handshake_mutex_);
  const int id = next_reader_id_++;
  reader_in_use_[id] = false;
  return id;
}

void BeamDataModel::RemoveListModelReader(int reader_id) {
  {
    std::lock_guard<std::mutex> lock(handshake_mutex_);
    reader_in_use_.erase(reader_id);
  }
  handshake_condition_.notify_all();
}

const std::deque<BeamDataModel::SeriesPoint>& BeamDataModel::DataList(int data_index) const {
  static const std::deque<SeriesPoint> empty;
  return ValidIndex(data_index) ? data_lists_[data_index] : empty;
}

bool BeamDataModel::RegisterListModel(int data_index) {
  if (!ValidIndex(data_index)) return false;

  // Store mutex first, then the model's: the same order as the store's insert.
  std::unique_lock<std::mutex> store = LockStore();
  std::lock_guard<std::mutex> lock(model_mutex_);
  if (std::find(registered_indices_.begin(), registered_indices_.end(), data_index) != registered_indices_.end()) {
    return false;
  }
  const Bounds bounds = CurrentBoundsLocked();
  std::vector<int64_t> stored_time;
  std::vector<double> stored_data;
  if (database_ != nullptr) {
    ReadTimeColumn(&stored_time, false, bounds.start_ms, bounds.end_ms);
    ReadDataColumn(data_index, &stored_data, false, bounds.start_ms, bounds.end_ms);
  }

  BeginWrite();
  auto& series = data_lists_[data_index];
  series.clear();
  if (stored_time.size() != stored_data.size()) {
    qCritical().noquote()
        << "BeamDataModel::RegisterListModel failed: The count of stored_time and stored_data are different.";
    EndWrite();
    return false;
  }
  for (size_t k = 0; k < stored_time.size(); ++k) series.emplace_back(stored_time[k], stored_data[k]);
  registered_indices_.push_back(data_index);
  EndWrite();
  return true;
}

void BeamDataModel::SetListModelPolicy(int policy) {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    if (policy == list_model_policy_) return;
    BeginWrite();
    list_model_policy_ = policy;
    ClearListsLocked();
    EndWrite();
  }
  emit listModelPolicyChanged(policy);
  emit listModelChanged();
}

void BeamDataModel::SetListModelPolicyCustom(int value) {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    if (value == list_model_policy_custom_) return;
    BeginWrite();
    list_model_policy_custom_ = value;
    ClearListsLocked();
    EndWrite();
  }
  emit listModelPolicyCustomChanged(value);
  emit listModelChanged();
}

// ---------------------------------------------------------------------------
// Time ranges and reads of the table

void BeamDataModel::SetClock(Clock clock) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  clock_ = std::move(clock);
}

std::int64_t BeamDataModel::NowMs() const {
  return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

std::int64_t BeamDataModel::RangeStartMs(int range) const {
  if (range >= TIMERANGE_LAST30SECS && range <= TIMERANGE_LAST24HOURS) {
    return NowMs() - kRangeSeconds[range] * 1000;
  }
  if (range == TIMERANGE_ALL) return kAllStartMs;
  return NowMs();
}

QDateTime BeamDataModel::GetTimeRangeStart(int range) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  if (range == TIMERANGE_ALL) return QDateTime();
  return QDateTime::fromMSecsSinceEpoch(RangeStartMs(range));
}

BeamDataModel::Bounds BeamDataModel::CurrentBoundsLocked() const {
  if (time_range_ == TIMERANGE_CUSTOM) return {custom_start_time_, custom_end_time_};
  return {RangeStartMs(time_range_), NowMs()};
}

std::unique_lock<std::mutex> BeamDataModel::LockStore() const {
  if (database_mutex_ == nullptr) return std::unique_lock<std::mutex>();
  return std::unique_lock<std::mutex>(*database_mutex_);
}

QString BeamDataModel::QuotedTable() const { return measurement_table::QuoteIdentifier(table_name_); }

void BeamDataModel::SetTimeRange(int range, std::int64_t custom_start, std::int64_t custom_end) {
  Bounds bounds{0, 0};
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    const int previous = time_range_;
    time_range_ = range;
    if (range == TIMERANGE_CUSTOM) {
      custom_start_time_ = custom_start;
      custom_end_time_ = custom_end;
      bounds = {custom_start, custom_end};
    } else {
      if (range == previous) return;
      bounds = {RangeStartMs(range), NowMs()};
    }
  }
  if (!(bounds.start_ms < bounds.end_ms) || database_ == nullptr) return;

  Reset();
  {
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
            row->data[i] = positions[i] < 0 ? 0.0 : measurement_table::ReadDouble(rows.value(positions[i]));
          }
          const bool notify = ordinal == total;
          for (int attempt = 0; attempt < kReloadAttempts; ++attempt) {
            if (Append(row, notify, false)) break;
            Reset();
          }
        }
      }
    }
  }
  emit listModelChanged();
  emit timeRangeChanged();
}

void BeamDataModel::TrimToRangeLocked() {
  if (time_range_ == TIMERANGE_ALL) return;
  const std::int64_t start = time_range_ == TIMERANGE_CUSTOM ? custom_start_time_ : RangeStartMs(time_range_);
  while (!time_list_.empty() && time_list_.front() < start) {
    const std::int64_t removed = time_list_.front();
    time_list_.pop_front();
    centroid_list_.pop_front();
    error_list_.pop_front();
    peak_error_list_.pop_front();
    for (int index : registered_indices_) {
      if (!data_lists_[index].empty()) data_lists_[index].pop_front();
    }
    if (row_count_ > 0) --row_count_;
    if (database_ != nullptr) SubtractStoredRowLocked(removed);
  }
}

void BeamDataModel::SubtractStoredRowLocked(std::int64_t time) {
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
      if (positions[i] < 0) continue;
      const double v = measurement_table::ReadDouble(query.value(positions[i]));
      if (std::isnan(v)) {
        if (missing_counts_[i] > 0) --missing_counts_[i];
        continue;
      }
      sum_data_->data[i] -= v;
      square_sum_data_->data[i] -= v * v;
    }
  }
}

bool BeamDataModel::ReadTimeColumn(std::vector<int64_t>* data, bool all, std::int64_t start_ms,
                                   std::int64_t end_ms) const {
  QSqlQuery query(*database_);
  query.setForwardOnly(true);
  QString sql = QLatin1String("SELECT time FROM ") + QuotedTable();
  if (!all) sql += QLatin1String(" WHERE :start <= time AND time <= :end");
  sql += QLatin1String(" ORDER BY time ASC");
  bool ok = query.prepare(sql);
  if (ok && !all) {
    query.bindValue(QStringLiteral(":start"), Ms(start_ms));
    query.bindValue(QStringLiteral(":end"), Ms(end_ms));
  }
  ok = ok && query.exec();
  if (!ok) {
    qCritical().noquote() << "BeamDataModel::GetTimeColumn error: " + query.lastError().text();
    data->clear();
    return false;
  }
  size_t n = 0;
  while (query.next()) {
    const std::int64_t t = query.value(0).toLongLong();
    if (n < data->size()) {
      if ((*data)[n] != t) (*data)[n] = t;
    } else {
      data->push_back(t);
    }
    ++n;
  }
  data->resize(n);
  return true;
}

bool BeamDataModel::ReadDataColumn(int data_index, std::vector<double>* data, bool all, std::int64_t start_ms,
                                   std::int64_t end_ms) const {
  QSqlQuery query(*database_);
  query.setForwardOnly(true);
  QString sql = QLatin1String("SELECT ") + measurement_table::QuoteIdentifier(GetColumnName(data_index)) +
                QLatin1String(" FROM ") + QuotedTable();
  if (!all) sql += QLatin1String(" WHERE :start <= time AND time <= :end");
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
      if (!(slot == v) && !(std::isnan(slot) && std::isnan(v))) slot = v;
    } else {
      data->push_back(v);
    }
    ++n;
  }
  data->resize(n);
  return true;
}

bool BeamDataModel::GetTimeColumn(std::vector<int64_t>* data, bool all, QDateTime start, QDateTime end) {
  if (data == nullptr || database_ == nullptr) return false;
  std::unique_lock<std::mutex> store = LockStore();
  return ReadTimeColumn(data, all, start.toMSecsSinceEpoch(), end.toMSecsSinceEpoch());
}

bool BeamDataModel::GetDataColumn(int data_index, std::vector<double>* data, bool all, QDateTime start,
                                  QDateTime end) {
  if (data == nullptr || database_ == nullptr) return false;
  if (!ValidIndex(data_index)) {
    qCritical().noquote() << "BeamDataModel::GetDataColumn error: no column for index" << data_index;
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
  bool ok = query.prepare(QLatin1String("SELECT ") + measurement_table::QuoteIdentifier(GetColumnName(data_index)) +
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
  data->assign(newest_first.rbegin(), newest_first.rend());
  return true;
}

int BeamDataModel::GetIndexOfNearestTime(QDateTime time) {
  const std::int64_t t = time.toMSecsSinceEpoch();
  std::lock_guard<std::mutex> lock(model_mutex_);
  const int n = static_cast<int>(time_list_.size());
  if (n <= 1) return 0;
  int low = 0;
  int high = n - 1;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (time_list_[mid] == t) return mid;
    if (time_list_[mid] > t) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low == 0) return 0;
  const std::int64_t before = t - time_list_[low - 1];
  const std::int64_t after = time_list_[low] - t;
  const std::int64_t d_before = before < 0 ? -before : before;
  const std::int64_t d_after = after < 0 ? -after : after;
  return d_after < d_before ? low : low - 1;
}

// ---------------------------------------------------------------------------
// Statistics and events

void BeamDataModel::AddToSumsLocked(const std::vector<double>& values) {
  for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
    const double v = values[i];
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
    const int n = row_count_ - missing_counts_[i];
    if (n < 2) continue;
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
    bounds = CurrentBoundsLocked();
  }
  std::vector<double> means(kDataCount, 0.0);
  std::vector<double> stdevs(kDataCount, 0.0);
  {
    std::unique_lock<std::mutex> store = LockStore();
    std::vector<double> values;
    for (int i = kFirstStatisticIndex; i < kDataCount; ++i) {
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
      mean_data_->data[i] = means[i];
      stdev_data_->data[i] = stdevs[i];
    }
  }
  emit dataChanged();
}

void BeamDataModel::StartRefreshMeanStdevInterval(int /*interval_milliseconds*/) {}

void BeamDataModel::StopRefreshMeanStdevInterval() {}

void BeamDataModel::CheckEventsLocked(const std::shared_ptr<MetaImage>& r) {
  const auto& v = r->data;
  for (const EventCondition& c : event_conditions_) {
    const MetaImage* reference = nullptr;
    if (c.comparison_target == EVENTCOMPARISONTARGET_MEAN) {
      reference = mean_data_.get();
    } else if (c.comparison_target == EVENTCOMPARISONTARGET_PREV_DATA) {
      reference = current_data_.get();
    } else {
      continue;  // unknown comparison: never fires
    }
    const auto& ref = reference->data;
    double difference = std::numeric_limits<double>::quiet_NaN();
    switch (c.data_target) {
      case EVENTDATATARGET_CENTROID:
        difference = std::hypot(v[INDEX_CENTROID_X] - ref[INDEX_CENTROID_X], v[INDEX_CENTROID_Y] - ref[INDEX_CENTROID_Y]);
        break;
      case EVENTDATATARGET_ERROR:
        difference = std::hypot(v[INDEX_ERROR_X] - ref[INDEX_ERROR_X], v[INDEX_ERROR_Y] - ref[INDEX_ERROR_Y]);
        break;
      case EVENTDATATARGET_POWER:
        difference = std::fabs(v[INDEX_POWER] - ref[INDEX_POWER]);
        break;
      case EVENTDATATARGET_DIAMETER:
        difference = std::fabs(v[INDEX_DIAMETER] - ref[INDEX_DIAMETER]);
        break;
      default:
        continue;  // unknown target: never fires
    }
    if (difference >= c.value) emit eventOccured(r, c);
  }
}

void BeamDataModel::AddEventCondition(const EventCondition& condition) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  if (std::find(event_conditions_.begin(), event_conditions_.end(), condition) == event_conditions_.end()) {
    event_conditions_.push_back(condition);
  }
}

void BeamDataModel::RemoveEventCondition(const EventCondition& condition) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  auto found = std::find(event_conditions_.begin(), event_conditions_.end(), condition);
  if (found == event_conditions_.end()) return;
  *found = event_conditions_.back();
  event_conditions_.pop_back();
}

// ---------------------------------------------------------------------------
// Property reads

int BeamDataModel::listModelPolicy() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return list_model_policy_;
}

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

int BeamDataModel::count() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return static_cast<int>(time_list_.size());
}

QDateTime BeamDataModel::time() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return QDateTime::fromMSecsSinceEpoch(current_data_->time);
}

double BeamDataModel::CurrentValue(int index) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return current_data_->data[index];
}

double BeamDataModel::CurrentPairMax(int index) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return std::max(current_data_->data[index], current_data_->data[index + 1]);
}

double BeamDataModel::CurrentPairMin(int index) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return std::min(current_data_->data[index], current_data_->data[index + 1]);
}

cv::Point2d BeamDataModel::CurrentAxisPoint(bool major, int which) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  const auto& axis = major ? current_data_->majorAxis : current_data_->minorAxis;
  if (which < 0 || which >= static_cast<int>(axis.size())) return cv::Point2d(-1.0, -1.0);
  return axis[which];
}

double BeamDataModel::MeanValue(int index) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return mean_data_->data[index];
}

double BeamDataModel::StdevValue(int index) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return stdev_data_->data[index];
}

}  // namespace mirstad_sdk
