// Turns camera frames into analysed frame records: validates each frame, runs
// the chosen noise-reduction steps, detects and measures the beam, moves the
// results into centred y-up coordinates, averages them over frames, keeps the
// 50 newest results, measures the frame rate and stores every completed
// result in the target measurement table.
//
// Threads: SetRawImage runs on the thread that delivers camera frames; every
// signal of a frame, and the store insert, is emitted on that thread. Settings
// are written from other threads (QML, remote access) at any time; each is an
// atomic scalar, so a frame sees either the old or the new value. The target
// table's name and insert flag are guarded by their own mutex.
//
// Locks: frameMutex serialises frame processing; historyMutex guards the
// history only. No operation holds both.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "app/analysis/cv_metatypes.h"
#include "app/analysis/gaussian_threshold.h"
#include "app/analysis/meta_image.h"
#include "app/analysis/profiling_tables.h"

namespace mirstad_sdk {

class BeamDataModel;

// Frame buffers of records that left the history, reused for new frames so
// that the frame path neither allocates nor faults in a whole frame per
// frame. A buffer is taken back only when nothing else refers to its pixels.
// Frame thread only.
class FramePool {
public:
    static constexpr int kCapacity = 3;

    // A buffer of this size and type: a spare one when there is one.
    cv::Mat Take(cv::Size size, int type);
    // Keeps frame's buffer for reuse when frame is its only holder.
    void Give(cv::Mat frame);

private:
    std::vector<cv::Mat> spare_;
};

// The pixel layouts the frame slot accepts, by the number its int argument
// carries (QML and remote access call the slot with that number).
enum class PixelFormat : int {
    Mono8 = 0,   // CV_8UC1
    Mono12 = 1,  // CV_16UC1 holding 12-bit data
};

class BeamImageProfiler : public QObject {
    Q_OBJECT

    Q_PROPERTY(std::shared_ptr<MetaImage> image READ GetRecentMetaImage NOTIFY imageChanged)
    Q_PROPERTY(double clipLevel READ clipLevel WRITE SetClipLevel NOTIFY clipLevelChanged)
    Q_PROPERTY(double sensorThreshold READ sensorThreshold WRITE SetSensorThreshold NOTIFY sensorThresholdChanged)
    Q_PROPERTY(bool firstOrderMomentOnly READ firstOrderMomentOnly WRITE SetFirstOrderMomentOnly NOTIFY
                   firstOrderMomentOnlyChanged)
    Q_PROPERTY(BeamDataModel* model READ model WRITE SetModel NOTIFY modelChanged)
    Q_PROPERTY(QString tableName READ dbGetTargetTableName NOTIFY databaseTableChanged)
    Q_PROPERTY(double ipX READ ipX WRITE SetIpX NOTIFY ipXChanged)
    Q_PROPERTY(double ipY READ ipY WRITE SetIpY NOTIFY ipYChanged)
    Q_PROPERTY(int averageCount READ averageCount WRITE SetAverageCount NOTIFY averageCountChanged)
    Q_PROPERTY(double realFps READ realFps NOTIFY realFpsChanged)
    Q_PROPERTY(int beamSensorWidth READ beamSensorWidth NOTIFY beamSensorWidthChanged)
    Q_PROPERTY(int beamSensorHeight READ beamSensorHeight NOTIFY beamSensorHeightChanged)
    Q_PROPERTY(bool lowpassFilterEnabled READ lowpassFilterEnabled WRITE SetLowpassFilterEnabled NOTIFY
                   lowpassFilterEnabledChanged)
    Q_PROPERTY(bool backgroundRemovalEnabled READ backgroundRemovalEnabled WRITE SetBackgroundRemovalEnabled NOTIFY
                   backgroundRemovalEnabledChanged)
    Q_PROPERTY(bool medianFilterEnabled READ medianFilterEnabled WRITE SetMedianFilterEnabled NOTIFY
                   medianFilterEnabledChanged)
    Q_PROPERTY(double backgroundRemovalFactor READ backgroundRemovalFactor WRITE SetBackgroundRemovalFactor NOTIFY
                   backgroundRemovalFactorChanged)
    Q_PROPERTY(int medianFilterKernelSize READ medianFilterKernelSize WRITE SetMedianFilterKernelSize NOTIFY
                   medianFilterKernelSizeChanged)
    Q_PROPERTY(bool thresholdEnabled READ thresholdEnabled WRITE SetThresholdEnabled NOTIFY thresholdEnabledChanged)
    Q_PROPERTY(double thresholdGaussianSigma READ thresholdGaussianSigma WRITE SetThresholdGaussianSigma NOTIFY
                   thresholdGaussianSigmaChanged)
    // The newest frame's beam was found with its integration area past the
    // frame's edge (MetaImage::beamClipped).
    Q_PROPERTY(bool beamClipped READ beamClipped NOTIFY beamClippedChanged)

public:
    static constexpr int kHistorySize = 50;

    BeamImageProfiler();
    ~BeamImageProfiler() override;

    BeamImageProfiler(const BeamImageProfiler&) = delete;
    BeamImageProfiler& operator=(const BeamImageProfiler&) = delete;

    // When false, completed results are neither announced nor inserted.
    std::atomic<bool> recordingEnabled{true};

    double clipLevel() const { return clipLevel_; }
    double sensorThreshold() const { return sensorThreshold_; }
    void SetSensorThreshold(double threshold);
    bool firstOrderMomentOnly() const { return firstOrderMomentOnly_; }
    BeamDataModel* model() const { return model_; }
    void SetModel(BeamDataModel* model);
    double ipX() const { return ipX_; }
    double ipY() const { return ipY_; }
    int averageCount() const { return averageCount_; }
    void SetAverageCount(int count);
    double realFps() const { return realFps_; }
    bool beamClipped() const { return beamClipped_; }
    // A new streaming run: its first clipped beam is logged again.
    void BeginRun();
    int beamSensorWidth() const { return beamSensorWidth_; }
    int beamSensorHeight() const { return beamSensorHeight_; }
    bool lowpassFilterEnabled() const { return lowpassFilterEnabled_; }
    void SetLowpassFilterEnabled(bool enabled);
    bool backgroundRemovalEnabled() const { return backgroundRemovalEnabled_; }
    void SetBackgroundRemovalEnabled(bool enabled);
    bool medianFilterEnabled() const { return medianFilterEnabled_; }
    void SetMedianFilterEnabled(bool enabled);
    double backgroundRemovalFactor() const { return backgroundRemovalFactor_; }
    void SetBackgroundRemovalFactor(double factor);
    int medianFilterKernelSize() const { return medianFilterKernelSize_; }
    void SetMedianFilterKernelSize(int size);
    bool thresholdEnabled() const { return thresholdEnabled_; }
    void SetThresholdEnabled(bool enabled);
    double thresholdGaussianSigma() const { return thresholdGaussianSigma_; }
    void SetThresholdGaussianSigma(double sigma);

signals:
    void databaseTableChanged();
    void newProfilingCompleted(std::shared_ptr<MetaImage> only_data);
    void imageChanged();
    void beamNotFound();
    double clipLevelChanged(double clipLevel);
    void modelChanged();
    void firstOrderMomentOnlyChanged(bool flag);
    void ipXChanged(double x);
    void ipYChanged(double y);
    void averageCountChanged(int count);
    void realFpsChanged(double fps);
    void beamSensorWidthChanged(int width);
    void beamSensorHeightChanged(int height);
    void sensorThresholdChanged(double threshold);
    void dbInsertFailed();
    void lowpassFilterEnabledChanged();
    void backgroundRemovalEnabledChanged();
    void medianFilterEnabledChanged();
    void backgroundRemovalFactorChanged();
    void medianFilterKernelSizeChanged();
    void thresholdEnabledChanged();
    void thresholdGaussianSigmaChanged();
    void beamClippedChanged(bool clipped);

public slots:
    // format: a PixelFormat number (0: CV_8UC1 frame; 1: CV_16UC1 frame holding
    // 12-bit data); the slot keeps the int that QML and remote access pass.
    void SetRawImage(cv::Mat image, double exposure = 0, double gain = 0, int format = 0);
    void SetFirstOrderMomentOnly(bool flag);
    void SetClipLevel(double clip_level);
    void SetIpX(double x);
    void SetIpY(double y);
    std::shared_ptr<MetaImage> GetRecentMetaImage();
    void FlushImage();
    const BeamDataModel* GetModel();
    bool dbSetTargetTable(QString table_name, bool insert_db = true);
    QString dbGetTargetTableName();
    void dbDropTargetTable(bool remove_table = false);
    void setInterestPoint(double x, double y);
    void resetRealFps();

private:
    // The frame's depth says its pixel format from here on.
    void ProcessFrame(const cv::Mat& image, double exposure, double gain);
    // Returns true when the record is a completed result.
    bool Average(const std::shared_ptr<MetaImage>& record);
    std::int64_t NextResultTime();
    bool AverageValues(const std::shared_ptr<MetaImage>& record);
    // Frame thread only: an evicted record's frame buffer goes to the pool.
    void AddToHistory(const std::shared_ptr<MetaImage>& record);
    void ClearHistory();
    void CountFrame();
    void ReportClipping(const MetaImage& record);
    void InsertToDatabase(const std::shared_ptr<MetaImage>& record);

    // Settings: written from any thread, read by frame processing.
    std::atomic<double> clipLevel_{0.135};
    std::atomic<double> sensorThreshold_{0.0};
    std::atomic<bool> firstOrderMomentOnly_{false};
    std::atomic<BeamDataModel*> model_{nullptr};
    std::atomic<double> ipX_{0.0};
    std::atomic<double> ipY_{0.0};
    std::atomic<int> averageCount_{1};
    std::atomic<double> realFps_{0.0};
    std::atomic<bool> beamClipped_{false};
    std::atomic<bool> clippingLogged_{false};  // in this run
    std::atomic<int> beamSensorWidth_{2440};
    std::atomic<int> beamSensorHeight_{2048};
    std::atomic<bool> lowpassFilterEnabled_{false};
    std::atomic<bool> backgroundRemovalEnabled_{false};
    std::atomic<bool> medianFilterEnabled_{false};
    std::atomic<double> backgroundRemovalFactor_{0.01};
    std::atomic<int> medianFilterKernelSize_{5};
    std::atomic<bool> thresholdEnabled_{true};
    std::atomic<double> thresholdGaussianSigma_{0.5};

    // Target table, read by the insert step on the frame thread.
    std::mutex tableMutex_;
    QString tableName_;
    bool insertDb_ = true;
    // The newest insert failed: a run of failures is logged here once.
    std::atomic<bool> insertFailing_{false};

    std::unique_ptr<BeamDataModel> ownModel_;  // model_ unless a table's model is set

    // Frame processing (frame thread, under frameMutex_). Recursive so that a
    // receiver connected directly to a frame signal may call FlushImage.
    std::recursive_mutex frameMutex_;
    std::deque<cv::Mat> frameQueue_;
    std::shared_ptr<MetaImage> averageSum_;
    std::shared_ptr<MetaImage> averageResult_;
    int averageCounter_ = 0;
    std::int64_t lastResultTime_ = 0;    // the time given to the previous frame
    std::atomic<int> fpsFrameCount_{0};  // also reset by resetRealFps
    QElapsedTimer fpsTimer_;
    ProfilingTables tables_;
    GaussianThreshold threshold_;
    FramePool framePool_;  // filled from the history (on the frame thread)

    std::mutex historyMutex_;
    std::deque<std::shared_ptr<MetaImage>> history_;  // guarded by historyMutex_
};

}  // namespace mirstad_sdk
