#include "app/profiler/beam_image_profiler.h"

#include <QDateTime>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/analysis/measure_beam.h"
#include "app/analysis/noise_filters.h"
#include "app/profiler/qml_registration.h"

namespace mirstad_sdk {

namespace {

constexpr double kDetectionShare = 0.015;  // of the range above the threshold
constexpr int kLargeMedianKernel = 5;      // OpenCV's 16-bit median stops here
constexpr qint64 kFpsWindowMs = 1000;

// Stores value into setting and reports whether it changed; a NaN always
// counts as a change.
template <typename T>
bool Exchange(std::atomic<T>& setting, T value) {
    return setting.exchange(value) != value;
}

// Frame being filtered. The caller's pixels are never written: the first step
// that writes the frame writes into a buffer of the pool, which later steps
// then change in place; a frame that no step wrote is copied at the end. A
// replaced buffer goes back to the pool.
class OwnedFrame {
public:
    OwnedFrame(cv::Mat borrowed, FramePool& pool) : frame_(std::move(borrowed)), pool_(pool) {}

    const cv::Mat& get() const { return frame_; }

    template <typename Step>
    void Write(Step&& step) {
        if (owned_) {
            step(frame_, frame_);
            return;
        }
        cv::Mat fresh = pool_.Take(frame_.size(), frame_.type());
        step(frame_, fresh);
        frame_ = fresh;
        owned_ = true;
    }
    void Replace(cv::Mat owned) {
        if (owned_) pool_.Give(std::move(frame_));
        frame_ = std::move(owned);
        owned_ = true;
    }
    cv::Mat Release() {
        if (!owned_) {
            cv::Mat copy = pool_.Take(frame_.size(), frame_.type());
            frame_.copyTo(copy);
            frame_ = copy;
        }
        owned_ = true;
        return frame_;
    }

private:
    cv::Mat frame_;
    FramePool& pool_;
    bool owned_ = false;
};

template <typename Pixel>
unsigned LargestValue(const cv::Mat& frame) {
    Pixel largest = 0;
    for (int y = 0; y < frame.rows; ++y) {
        const Pixel* p = frame.ptr<Pixel>(y);
        for (int x = 0; x < frame.cols; ++x) largest = std::max(largest, p[x]);
    }
    return largest;
}

bool AnyPixelAtOrAbove(const cv::Mat& frame, double level) {
    const unsigned largest =
        frame.depth() == CV_16U ? LargestValue<std::uint16_t>(frame) : LargestValue<std::uint8_t>(frame);
    return largest >= level;
}

// The frame type a pixel format number asks for; -1 for an unknown number.
int FrameTypeOf(int format) {
    switch (static_cast<PixelFormat>(format)) {
        case PixelFormat::Mono8:
            return CV_8UC1;
        case PixelFormat::Mono12:
            return CV_16UC1;
    }
    return -1;
}

void ToCentredCoordinates(MetaImage& r) {
    const double halfWidth = r.frame.cols * 0.5;
    const double height = r.frame.rows;
    const double halfHeight = r.frame.rows * 0.5;
    auto& d = r.data;
    for (int i : {VALUE_TARGET_POSITION_X, VALUE_CENTROID_X, VALUE_PEAK_X}) d[i] = d[i] - halfWidth;
    for (int i : {VALUE_TARGET_POSITION_Y, VALUE_CENTROID_Y, VALUE_PEAK_Y}) d[i] = height - d[i] - halfHeight;
    d[VALUE_ELLIPSE] = -d[VALUE_ELLIPSE];
    for (auto* axis : {&r.majorAxis, &r.minorAxis}) {
        for (cv::Point2d& p : *axis) p = {p.x - halfWidth, height - p.y - halfHeight};
    }
}

}  // namespace

cv::Mat FramePool::Take(cv::Size size, int type) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
        if (it->size() == size && it->type() == type) {
            cv::Mat m = std::move(*it);
            spare_.erase(it);
            return m;
        }
    }
    return cv::Mat(size, type);
}

void FramePool::Give(cv::Mat frame) {
    // The count is read atomically: another holder may let go at any time, but
    // none can appear once this is the only one.
    if (frame.empty() || !frame.u || frame.isSubmatrix() || !frame.isContinuous()) return;
    if (__atomic_load_n(&frame.u->refcount, __ATOMIC_ACQUIRE) != 1) return;
    if (static_cast<int>(spare_.size()) >= kCapacity) spare_.erase(spare_.begin());
    spare_.push_back(std::move(frame));
}

BeamImageProfiler::BeamImageProfiler() : QObject(nullptr) {
    RegisterQmlTypes();
    ownModel_ = std::make_unique<BeamDataModel>();
    model_ = ownModel_.get();
    emit modelChanged();
    averageSum_ = std::make_shared<MetaImage>();
    averageResult_ = std::make_shared<MetaImage>();
    connect(
        this, &BeamImageProfiler::newProfilingCompleted, this,
        [this](std::shared_ptr<MetaImage> record) { InsertToDatabase(record); }, Qt::DirectConnection);
}

BeamImageProfiler::~BeamImageProfiler() = default;

void BeamImageProfiler::SetSensorThreshold(double threshold) {
    if (Exchange(sensorThreshold_, threshold)) emit sensorThresholdChanged(threshold);
}

void BeamImageProfiler::SetModel(BeamDataModel* model) {
    if (model_.exchange(model) != model) emit modelChanged();
}

void BeamImageProfiler::SetAverageCount(int count) {
    if (Exchange(averageCount_, count)) emit averageCountChanged(count);
}

void BeamImageProfiler::SetLowpassFilterEnabled(bool enabled) {
    if (Exchange(lowpassFilterEnabled_, enabled)) emit lowpassFilterEnabledChanged();
}

void BeamImageProfiler::SetBackgroundRemovalEnabled(bool enabled) {
    if (Exchange(backgroundRemovalEnabled_, enabled)) emit backgroundRemovalEnabledChanged();
}

void BeamImageProfiler::SetMedianFilterEnabled(bool enabled) {
    if (Exchange(medianFilterEnabled_, enabled)) emit medianFilterEnabledChanged();
}

void BeamImageProfiler::SetBackgroundRemovalFactor(double factor) {
    if (Exchange(backgroundRemovalFactor_, factor)) emit backgroundRemovalFactorChanged();
}

void BeamImageProfiler::SetMedianFilterKernelSize(int size) {
    const int current = medianFilterKernelSize_;
    if (size % 2 == 0) size += size < current ? -1 : 1;
    if (Exchange(medianFilterKernelSize_, size)) emit medianFilterKernelSizeChanged();
}

void BeamImageProfiler::SetThresholdEnabled(bool enabled) {
    if (Exchange(thresholdEnabled_, enabled)) emit thresholdEnabledChanged();
}

void BeamImageProfiler::SetThresholdGaussianSigma(double sigma) {
    if (Exchange(thresholdGaussianSigma_, sigma)) emit thresholdGaussianSigmaChanged();
}

void BeamImageProfiler::SetFirstOrderMomentOnly(bool flag) {
    if (Exchange(firstOrderMomentOnly_, flag)) emit firstOrderMomentOnlyChanged(flag);
}

void BeamImageProfiler::SetClipLevel(double clip_level) {
    if (clip_level < 0.0 || clip_level > 1.0) return;
    if (Exchange(clipLevel_, clip_level)) emit clipLevelChanged(clip_level);
}

void BeamImageProfiler::SetIpX(double x) {
    if (Exchange(ipX_, x)) emit ipXChanged(x);
}

void BeamImageProfiler::SetIpY(double y) {
    if (Exchange(ipY_, y)) emit ipYChanged(y);
}

void BeamImageProfiler::setInterestPoint(double x, double y) {
    ipX_ = x;
    ipY_ = y;
    emit ipXChanged(x);
    emit ipYChanged(y);
}

void BeamImageProfiler::resetRealFps() {
    realFps_ = 0.0;
    fpsFrameCount_ = 0;
    emit realFpsChanged(0);
}

void BeamImageProfiler::BeginRun() { clippingLogged_ = false; }

// The operator's warning follows every frame; the log says it once a run.
void BeamImageProfiler::ReportClipping(const MetaImage& r) {
    const bool clipped = r.beamFound && r.beamClipped;
    if (beamClipped_.exchange(clipped) != clipped) emit beamClippedChanged(clipped);
    if (!clipped || clippingLogged_.exchange(true)) return;
    // Under the category of the warnings the application log always keeps
    // (app/camera's SystemWarning, which this layer does not reach).
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO, "halometer").warning().noquote()
        << QStringLiteral(
               "Beam cut by the frame's edge: its integration area (3 x D4sigma about the centroid "
               "at %1, %2 px) reaches past the %3 x %4 frame, so its values are of a cut beam "
               "(said once a run)")
               .arg(r.data[VALUE_CENTROID_X], 0, 'f', 1)
               .arg(r.data[VALUE_CENTROID_Y], 0, 'f', 1)
               .arg(r.frame.cols)
               .arg(r.frame.rows);
}

std::shared_ptr<MetaImage> BeamImageProfiler::GetRecentMetaImage() {
    std::lock_guard<std::mutex> lock(historyMutex_);
    if (history_.empty()) return std::make_shared<MetaImage>();
    return history_.back();
}

void BeamImageProfiler::ClearHistory() {
    std::lock_guard<std::mutex> lock(historyMutex_);
    for (const auto& record : history_) record->valid = false;
    history_.clear();
}

void BeamImageProfiler::FlushImage() {
    ClearHistory();
    std::lock_guard<std::recursive_mutex> lock(frameMutex_);
    frameQueue_.clear();
}

const BeamDataModel* BeamImageProfiler::GetModel() { return model_; }

bool BeamImageProfiler::dbSetTargetTable(QString table_name, bool insert_db) {
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        insertDb_ = insert_db;
    }
    const bool ok = BeamDataContainer::CreateTable(table_name);
    BeamDataModel* model = BeamDataContainer::GetDataModel(table_name);
    model_ = model;
    if (ok) {
        std::lock_guard<std::mutex> lock(tableMutex_);
        tableName_ = table_name;
    }
    if (model) emit modelChanged();
    emit databaseTableChanged();
    return ok;
}

QString BeamImageProfiler::dbGetTargetTableName() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return tableName_;
}

void BeamImageProfiler::dbDropTargetTable(bool remove_table) {
    const QString table = dbGetTargetTableName();
    if (remove_table) BeamDataContainer::DropTable(table);
    model_ = ownModel_.get();
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        tableName_.clear();
    }
    ClearHistory();
    emit databaseTableChanged();
    emit modelChanged();
}

void BeamImageProfiler::InsertToDatabase(const std::shared_ptr<MetaImage>& record) {
    if (!recordingEnabled) return;
    QString table;
    bool insertDb;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        table = tableName_;
        insertDb = insertDb_;
    }
    if (BeamDataContainer::Insert(record, table, insertDb)) {
        insertFailing_ = false;
        return;
    }
    // The store logs each failure's reason, repeated ones as a count; here only
    // the first of a run of failures.
    if (!insertFailing_.exchange(true)) {
        qCritical().noquote() << "Insert failed";
        qCritical().noquote() << QStringLiteral(" > %1 %2").arg(record->time).arg(table);
    }
    emit dbInsertFailed();
}

void BeamImageProfiler::SetRawImage(cv::Mat image, double exposure, double gain, int format) {
    if (image.empty()) {
        qCritical().noquote() << "BeamImageProfiler::SetRawImage error: Image is empty";
        return;
    }
    const int expectedType = FrameTypeOf(format);
    if (expectedType >= 0 && image.type() != expectedType) {
        qCritical().noquote() << "BeamImageProfiler::SetRawImage error: Image type is not compatible";
        return;
    }
    if (expectedType < 0) {
        qCritical().noquote() << "BeamImageProfiler::SetRawImage error: Unsupported image depth";
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(frameMutex_);
    frameQueue_.push_back(std::move(image));
    cv::Mat newest = frameQueue_.back();
    frameQueue_.clear();
    // No exception leaves the slot; a frame that fails is dropped.
    try {
        ProcessFrame(newest, exposure, gain);
    } catch (const std::exception& e) {
        qCritical().noquote()
            << QStringLiteral("BeamImageProfiler::SetRawImage error: %1").arg(QString::fromUtf8(e.what()));
    }
}

void BeamImageProfiler::ProcessFrame(const cv::Mat& image, double exposure, double gain) {
    auto r = std::make_shared<MetaImage>();
    r->exposure = exposure;
    r->gain = gain;
    r->time = NextResultTime();
    const int width = image.cols;
    const int height = image.rows;
    r->data[VALUE_TARGET_POSITION_X] = width * 0.5 + ipX_;
    r->data[VALUE_TARGET_POSITION_Y] = height - ipY_ - height * 0.5;
    r->data[VALUE_CLIP_LEVEL] = clipLevel_;

    OwnedFrame frame(image, framePool_);
    if (lowpassFilterEnabled_) frame.Replace(FftLowpass(frame.get()));
    const double fullScale = frame.get().depth() == CV_16U ? 4095.0 : 255.0;

    if (backgroundRemovalEnabled_) {
        const double v = std::trunc(fullScale * backgroundRemovalFactor_);
        const double kept = frame.get().depth() == CV_8U ? cv::saturate_cast<uchar>(v) : cv::saturate_cast<ushort>(v);
        frame.Write([kept](const cv::Mat& in, cv::Mat& out) { cv::subtract(in, cv::Scalar(kept), out); });
    }

    const int k = medianFilterKernelSize_;
    if (medianFilterEnabled_ && k > 0 && k % 2 == 1) {
        if (k > kLargeMedianKernel && frame.get().type() == CV_16UC1) {
            frame.Write([k](const cv::Mat& in, cv::Mat& out) { MedianFilter12Bit(in, out, k); });
        } else {
            frame.Write([k](const cv::Mat& in, cv::Mat& out) { cv::medianBlur(in, out, k); });
        }
    }

    // The 9 x 9 Gaussian blur and the to-zero threshold in one pass into a
    // buffer of the pool; the pass also gives the largest value.
    double detectionLevel = fullScale * kDetectionShare;
    bool candidate = false;
    if (thresholdEnabled_) {
        const double sigma = thresholdGaussianSigma_;
        const double t = fullScale * sensorThreshold_;
        cv::Mat out = framePool_.Take(frame.get().size(), frame.get().type());
        const unsigned largest = threshold_.Apply(frame.get(), out, sigma, t);
        frame.Replace(out);
        detectionLevel = t + (fullScale - t) * kDetectionShare;
        candidate = largest >= detectionLevel;
    }
    r->frame = frame.Release();
    if (!thresholdEnabled_) candidate = AnyPixelAtOrAbove(r->frame, detectionLevel);

    r->beamFound = false;
    if (candidate && MeasureBeam(tables_, r, firstOrderMomentOnly_)) {
        r->beamFound = true;
    }

    ReportClipping(*r);
    if (r->beamFound) {
        ToCentredCoordinates(*r);
        if (Average(r) && recordingEnabled) emit newProfilingCompleted(r);
    } else {
        emit beamNotFound();
    }

    AddToHistory(r);

    if (r->frame.cols != beamSensorWidth_) {
        beamSensorWidth_ = r->frame.cols;
        emit beamSensorWidthChanged(r->frame.cols);
    }
    if (r->frame.rows != beamSensorHeight_) {
        beamSensorHeight_ = r->frame.rows;
        emit beamSensorHeightChanged(r->frame.rows);
    }
    emit imageChanged();
    CountFrame();
}

// Frames that waited behind a held-up frame thread are analysed back to
// back, a small one in well under a millisecond, so the clock can give two
// of them one time (on a coarse system clock even large ones): each frame
// takes the millisecond after its predecessor's then. A clock set back by
// more than a second is followed as it stands.
std::int64_t BeamImageProfiler::NextResultTime() {
    constexpr std::int64_t kClockSetBackMs = 1000;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const bool taken = now <= lastResultTime_ && lastResultTime_ - now < kClockSetBackMs;
    lastResultTime_ = taken ? lastResultTime_ + 1 : now;
    return lastResultTime_;
}

// A found record keeps its own capture time while it carries the values of
// the last completed average.
bool BeamImageProfiler::Average(const std::shared_ptr<MetaImage>& r) {
    const std::int64_t captured = r->time;
    const bool complete = AverageValues(r);
    r->time = captured;
    return complete;
}

bool BeamImageProfiler::AverageValues(const std::shared_ptr<MetaImage>& r) {
    const int n = averageCount_;
    if (n <= 1) {
        averageCounter_ = 0;  // a window left open by a larger count is discarded
        return true;
    }
    ++averageCounter_;
    if (averageCounter_ == 1) {
        averageSum_->AssignResults(*r);
        r->AssignResults(*averageResult_);
        return false;
    }
    averageSum_->Accumulate(*r);
    // A window that has already gathered more frames than a lowered count asks
    // for closes now rather than never.
    if (averageCounter_ < n) {
        r->AssignResults(*averageResult_);
        return false;
    }
    MetaImage mean(*averageSum_);
    mean.DivideBy(averageCounter_);
    averageResult_->AssignResults(mean);
    averageCounter_ = 0;
    r->AssignResults(*averageResult_);
    return true;
}

void BeamImageProfiler::AddToHistory(const std::shared_ptr<MetaImage>& record) {
    std::lock_guard<std::mutex> lock(historyMutex_);
    // Only the newest result is shown with its frame: an older one keeps its
    // values, and its frame (megabytes at 5 MP, 50 of them) goes back to the
    // pool once nothing but the history holds it. No holder can appear while
    // the history is locked.
    for (const std::shared_ptr<MetaImage>& older : history_)
        if (older.use_count() == 1 && !older->frame.empty()) framePool_.Give(std::move(older->frame));
    history_.push_back(record);
    while (history_.size() > static_cast<std::size_t>(kHistorySize)) {
        std::shared_ptr<MetaImage> evicted = std::move(history_.front());
        history_.pop_front();
        evicted->valid = false;
        // No holder can appear while the history is locked: a record held by the
        // history alone gives its frame buffer to the next frames.
        if (evicted.use_count() == 1) framePool_.Give(std::move(evicted->frame));
    }
}

void BeamImageProfiler::CountFrame() {
    ++fpsFrameCount_;
    if (!fpsTimer_.isValid()) {
        fpsTimer_.start();
        return;
    }
    const qint64 elapsed = fpsTimer_.elapsed();
    if (elapsed <= kFpsWindowMs) return;
    const double fps = fpsFrameCount_ / (elapsed / 1000.0);
    if (fps != realFps_) {
        realFps_ = fps;
        emit realFpsChanged(fps);
    }
    fpsFrameCount_ = 0;
    fpsTimer_.start();
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_beam_image_profiler.cpp"
