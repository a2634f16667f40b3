// In-memory face of one measurement table: the newest result, running
// statistics over a time range, the list models the graphs draw from, the
// event conditions tested on every result and a short buffer of recent frames.
//
// Locks, always taken in this order (never the other way round):
//   store mutex (owned by BeamDataContainer, passed in as database_mutex)
//     -> model_mutex_ -> handshake_mutex_ -> image_mutex_.
//   event_wait_mutex_ is taken before image_mutex_ and never with model_mutex_.
//
// Threads: Append runs on the camera thread (through BeamDataContainer::Insert,
// which holds the store mutex) or on the worker thread during a reload
// (SetTimeRange). Property getters and invokables run on the GUI thread.
// Graph viewers read the list models in place from pool threads under the
// reader/writer handshake (see ListModelReadGuard).
//
// Signals: every signal is emitted with no model lock held, so a direct
// receiver may read the model. Append's signals are emitted while the store
// mutex is still held by BeamDataContainer::Insert: a direct receiver must
// not use the store.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QString>

#include <opencv2/core.hpp>

#include "app/analysis/meta_image.h"
#include "app/analysis/value_index.h"
#include "app/store/event_condition.h"

class QSqlDatabase;
class QSqlRecord;

namespace mirstad_sdk {

class BeamDataModel : public QObject {
    Q_OBJECT

    Q_PROPERTY(int listModelPolicy READ listModelPolicy WRITE SetListModelPolicy NOTIFY listModelPolicyChanged)
    Q_PROPERTY(QString listModelPolicyString READ listModelPolicyString NOTIFY listModelPolicyChanged)
    Q_PROPERTY(int listModelPolicyCustom READ listModelPolicyCustom WRITE SetListModelPolicyCustom NOTIFY
                   listModelPolicyCustomChanged)
    Q_PROPERTY(int timeRange READ timeRange WRITE setTimeRange NOTIFY timeRangeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int dataCount READ dataCount CONSTANT)
    Q_PROPERTY(QDateTime time READ time NOTIFY dataChanged)
    Q_PROPERTY(double clipLevel READ clipLevel NOTIFY dataChanged)
    Q_PROPERTY(double ipX READ ipX NOTIFY dataChanged)
    Q_PROPERTY(double ipY READ ipY NOTIFY dataChanged)
    Q_PROPERTY(double centroidX READ centroidX NOTIFY dataChanged)
    Q_PROPERTY(double centroidY READ centroidY NOTIFY dataChanged)
    Q_PROPERTY(double errorX READ errorX NOTIFY dataChanged)
    Q_PROPERTY(double errorY READ errorY NOTIFY dataChanged)
    Q_PROPERTY(double diameter READ diameter NOTIFY dataChanged)
    Q_PROPERTY(double widthMajorAxis READ widthMajorAxis NOTIFY dataChanged)
    Q_PROPERTY(double widthMinorAxis READ widthMinorAxis NOTIFY dataChanged)
    Q_PROPERTY(double ellipse READ ellipse NOTIFY dataChanged)
    Q_PROPERTY(double eccentricity READ eccentricity NOTIFY dataChanged)
    Q_PROPERTY(double majorAxisLeftX READ majorAxisLeftX NOTIFY dataChanged)
    Q_PROPERTY(double majorAxisLeftY READ majorAxisLeftY NOTIFY dataChanged)
    Q_PROPERTY(double majorAxisRightX READ majorAxisRightX NOTIFY dataChanged)
    Q_PROPERTY(double majorAxisRightY READ majorAxisRightY NOTIFY dataChanged)
    Q_PROPERTY(double minorAxisLeftX READ minorAxisLeftX NOTIFY dataChanged)
    Q_PROPERTY(double minorAxisLeftY READ minorAxisLeftY NOTIFY dataChanged)
    Q_PROPERTY(double minorAxisRightX READ minorAxisRightX NOTIFY dataChanged)
    Q_PROPERTY(double minorAxisRightY READ minorAxisRightY NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMajorAxis READ fwhmMajorAxis NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMinorAxis READ fwhmMinorAxis NOTIFY dataChanged)
    Q_PROPERTY(double e2MajorAxis READ e2MajorAxis NOTIFY dataChanged)
    Q_PROPERTY(double e2MinorAxis READ e2MinorAxis NOTIFY dataChanged)
    Q_PROPERTY(double power READ power NOTIFY dataChanged)
    Q_PROPERTY(double maxPowerDensity READ maxPowerDensity NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelIrradiationArea READ clipLevelIrradiationArea NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelAveragePowerDensity READ clipLevelAveragePowerDensity NOTIFY dataChanged)
    Q_PROPERTY(double flatness READ flatness NOTIFY dataChanged)
    Q_PROPERTY(double beamUniformity READ beamUniformity NOTIFY dataChanged)
    Q_PROPERTY(double plateauUniformity READ plateauUniformity NOTIFY dataChanged)
    Q_PROPERTY(double ellipticity READ ellipticity NOTIFY dataChanged)
    Q_PROPERTY(double crossSectionalArea READ crossSectionalArea NOTIFY dataChanged)
    Q_PROPERTY(double peak READ peak NOTIFY dataChanged)
    Q_PROPERTY(double peakCount READ peakCount NOTIFY dataChanged)
    Q_PROPERTY(double peakX READ peakX NOTIFY dataChanged)
    Q_PROPERTY(double peakY READ peakY NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorX READ peakErrorX NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorY READ peakErrorY NOTIFY dataChanged)
    Q_PROPERTY(double edgeSteepness READ edgeSteepness NOTIFY dataChanged)
    Q_PROPERTY(double centroidXMean READ centroidXMean NOTIFY dataChanged)
    Q_PROPERTY(double centroidYMean READ centroidYMean NOTIFY dataChanged)
    Q_PROPERTY(double errorXMean READ errorXMean NOTIFY dataChanged)
    Q_PROPERTY(double errorYMean READ errorYMean NOTIFY dataChanged)
    Q_PROPERTY(double diameterMean READ diameterMean NOTIFY dataChanged)
    Q_PROPERTY(double widthMajorAxisMean READ widthMajorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double widthMinorAxisMean READ widthMinorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double ellipseMean READ ellipseMean NOTIFY dataChanged)
    Q_PROPERTY(double eccentricityMean READ eccentricityMean NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMajorAxisMean READ fwhmMajorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMinorAxisMean READ fwhmMinorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double e2MajorAxisMean READ e2MajorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double e2MinorAxisMean READ e2MinorAxisMean NOTIFY dataChanged)
    Q_PROPERTY(double powerMean READ powerMean NOTIFY dataChanged)
    Q_PROPERTY(double maxPowerDensityMean READ maxPowerDensityMean NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelIrradiationAreaMean READ clipLevelIrradiationAreaMean NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelAveragePowerDensityMean READ clipLevelAveragePowerDensityMean NOTIFY dataChanged)
    Q_PROPERTY(double flatnessMean READ flatnessMean NOTIFY dataChanged)
    Q_PROPERTY(double beamUniformityMean READ beamUniformityMean NOTIFY dataChanged)
    Q_PROPERTY(double plateauUniformityMean READ plateauUniformityMean NOTIFY dataChanged)
    Q_PROPERTY(double ellipticityMean READ ellipticityMean NOTIFY dataChanged)
    Q_PROPERTY(double crossSectionalAreaMean READ crossSectionalAreaMean NOTIFY dataChanged)
    Q_PROPERTY(double peakMean READ peakMean NOTIFY dataChanged)
    Q_PROPERTY(double peakCountMean READ peakCountMean NOTIFY dataChanged)
    Q_PROPERTY(double peakXMean READ peakXMean NOTIFY dataChanged)
    Q_PROPERTY(double peakYMean READ peakYMean NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorXMean READ peakErrorXMean NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorYMean READ peakErrorYMean NOTIFY dataChanged)
    Q_PROPERTY(double edgeSteepnessMean READ edgeSteepnessMean NOTIFY dataChanged)
    Q_PROPERTY(double centroidXStdev READ centroidXStdev NOTIFY dataChanged)
    Q_PROPERTY(double centroidYStdev READ centroidYStdev NOTIFY dataChanged)
    Q_PROPERTY(double errorXStdev READ errorXStdev NOTIFY dataChanged)
    Q_PROPERTY(double errorYStdev READ errorYStdev NOTIFY dataChanged)
    Q_PROPERTY(double diameterStdev READ diameterStdev NOTIFY dataChanged)
    Q_PROPERTY(double widthMajorAxisStdev READ widthMajorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double widthMinorAxisStdev READ widthMinorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double ellipseStdev READ ellipseStdev NOTIFY dataChanged)
    Q_PROPERTY(double eccentricityStdev READ eccentricityStdev NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMajorAxisStdev READ fwhmMajorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double fwhmMinorAxisStdev READ fwhmMinorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double e2MajorAxisStdev READ e2MajorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double e2MinorAxisStdev READ e2MinorAxisStdev NOTIFY dataChanged)
    Q_PROPERTY(double powerStdev READ powerStdev NOTIFY dataChanged)
    Q_PROPERTY(double maxPowerDensityStdev READ maxPowerDensityStdev NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelIrradiationAreaStdev READ clipLevelIrradiationAreaStdev NOTIFY dataChanged)
    Q_PROPERTY(double clipLevelAveragePowerDensityStdev READ clipLevelAveragePowerDensityStdev NOTIFY dataChanged)
    Q_PROPERTY(double flatnessStdev READ flatnessStdev NOTIFY dataChanged)
    Q_PROPERTY(double beamUniformityStdev READ beamUniformityStdev NOTIFY dataChanged)
    Q_PROPERTY(double plateauUniformityStdev READ plateauUniformityStdev NOTIFY dataChanged)
    Q_PROPERTY(double ellipticityStdev READ ellipticityStdev NOTIFY dataChanged)
    Q_PROPERTY(double crossSectionalAreaStdev READ crossSectionalAreaStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakStdev READ peakStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakCountStdev READ peakCountStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakXStdev READ peakXStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakYStdev READ peakYStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorXStdev READ peakErrorXStdev NOTIFY dataChanged)
    Q_PROPERTY(double peakErrorYStdev READ peakErrorYStdev NOTIFY dataChanged)
    Q_PROPERTY(double edgeSteepnessStdev READ edgeSteepnessStdev NOTIFY dataChanged)

public:
    // The metrics in MetaImage::data order, each INDEX_ equal to its VALUE_.
    enum DataIndex {
#define HALOMETER_DATA_INDEX(value, index, column, place, source, printed) index = value,
        HALOMETER_VALUES(HALOMETER_DATA_INDEX)
#undef HALOMETER_DATA_INDEX
    };
    Q_ENUM(DataIndex)

    enum TimeRange {
        TIMERANGE_LAST30SECS = 0,
        TIMERANGE_LAST5MINS,
        TIMERANGE_LAST15MINS,
        TIMERANGE_LAST30MINS,
        TIMERANGE_LAST1HOUR,
        TIMERANGE_LAST3HOURS,
        TIMERANGE_LAST6HOURS,
        TIMERANGE_LAST12HOURS,
        TIMERANGE_LAST24HOURS,
        TIMERANGE_ALL,
        TIMERANGE_CUSTOM
    };
    Q_ENUM(TimeRange)

    enum ListModelPolicy {
        POLICY_ALL = 0,
        POLICY_ONLY_FIFTH,
        POLICY_ONLY_TENTH,
        POLICY_FIVE_AVER_TO_ONE,
        POLICY_TEN_AVER_TO_ONE,
        POLICY_ONLY_CUSTOMTH,
        POLICY_CUSTOM_AVER_TO_ONE
    };
    Q_ENUM(ListModelPolicy)

    enum EventDataTarget {
        EVENTDATATARGET_CENTROID = 0,
        EVENTDATATARGET_ERROR,
        EVENTDATATARGET_POWER,
        EVENTDATATARGET_DIAMETER
    };
    Q_ENUM(EventDataTarget)

    enum EventComparisonTarget { EVENTCOMPARISONTARGET_MEAN = 0, EVENTCOMPARISONTARGET_PREV_DATA };
    Q_ENUM(EventComparisonTarget)

    static constexpr int kDataCount = VALUE_COUNT;
    static constexpr int kRecentImageLimit = 11;

    // One (time in ms, value) entry of a metric series.
    using SeriesPoint = std::pair<std::int64_t, double>;
    // Source of "now" in ms since 1970 UTC; the wall clock unless replaced.
    using Clock = std::function<std::int64_t()>;

    // The store passes its connection, the table and the store mutex; a model of
    // its own (the profiler's fallback, QML-created models) has no database.
    // Does not take ownership of any argument.
    explicit BeamDataModel(QSqlDatabase* database = nullptr, QString table_name = QString(),
                           std::mutex* database_mutex = nullptr, QObject* parent = nullptr);
    ~BeamDataModel() override;

    BeamDataModel(const BeamDataModel&) = delete;
    BeamDataModel& operator=(const BeamDataModel&) = delete;

    // The newest result's time (ms since 1970 UTC) and metric values with the
    // means and standard deviations as the model last computed them, read
    // together under the model's lock.
    struct LatestValues {
        std::int64_t time = 0;
        std::vector<double> values;
        std::vector<double> means;
        std::vector<double> stdevs;
    };
    LatestValues ReadLatestValues() const;

    // Column of the measurement table for a DataIndex; empty outside 0 to 31.
    static QString GetColumnName(int data_index);

    QString TableName() const { return table_name_; }

    // Appends one result (the caller holds the store mutex when the model has a
    // database). Orders the three width pairs of `data` in place. Returns false,
    // leaving the model as it was, when the result is older than the newest
    // list point.
    bool Append(std::shared_ptr<MetaImage> data, bool notify, bool check_events);

    // Waits until `count` further frames have been appended, or until `timeout`
    // passes (frames may stop after an event), and returns clones of the
    // buffered frames, oldest first.
    std::vector<cv::Mat> GetImagesAfterEvent(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // As above, but also ends the wait early once `*cancel` is set and
    // WakeImageWaiters has run (a waiter whose owner goes away).
    std::vector<cv::Mat> GetImagesAfterEvent(int count, std::chrono::milliseconds timeout,
                                             const std::atomic<bool>* cancel);
    // Wakes every GetImagesAfterEvent wait, so that it looks at its cancel flag.
    void WakeImageWaiters();

    // Time ranges (see TimeRange). Reloads the model from its table; takes the
    // store mutex, so it must be called without it.
    void SetTimeRange(int range, std::int64_t custom_start, std::int64_t custom_end);
    QDateTime GetTimeRangeStart(int range) const;
    // Replaces the source of "now" (for replaying recorded runs and for tests).
    void SetClock(Clock clock);

    // List models and the reader/writer handshake.
    bool IsWriting() const;
    void SetListModelInUse(int reader_id, bool in_use);
    int AddListModelReader();
    void RemoveListModelReader(int reader_id);
    bool RegisterListModel(int data_index);
    // Whether the series of a DataIndex is registered (RegisterListModel
    // refuses one already registered).
    bool IsListModelRegistered(int data_index) const;
    void SetListModelPolicy(int policy);
    void SetListModelPolicyCustom(int value);

    // Read in place only inside a ListModelReadGuard that reports ok().
    const std::deque<std::int64_t>& TimeList() const { return time_list_; }
    const std::deque<QPointF>& CentroidList() const { return centroid_list_; }
    const std::deque<QPointF>& ErrorList() const { return error_list_; }
    const std::deque<QPointF>& PeakErrorList() const { return peak_error_list_; }
    // Series of one metric; an empty series outside 0 to 31.
    const std::deque<SeriesPoint>& DataList(int data_index) const;
    // Written only inside a ListModelWriteGuard: read it inside a
    // ListModelReadGuard, never with the model's locks.
    const QPointF& TargetPosition() const { return target_position_; }

    // Event conditions.
    void AddEventCondition(const EventCondition& condition);
    void RemoveEventCondition(const EventCondition& condition);
    // Empties the whole list of conditions.
    void ClearEventConditions();

    // Property getters.
    int listModelPolicy() const;
    QString listModelPolicyString() const;
    int listModelPolicyCustom() const;
    int timeRange() const;
    void setTimeRange(int range) { SetTimeRange(range, 0, 0); }
    int count() const;
    int dataCount() const { return kDataCount; }
    QDateTime time() const;
    double clipLevel() const { return CurrentValue(INDEX_CLIP_LEVEL); }
    double ipX() const { return CurrentValue(INDEX_TARGET_POSITION_X); }
    double ipY() const { return CurrentValue(INDEX_TARGET_POSITION_Y); }
    double centroidX() const { return CurrentValue(INDEX_CENTROID_X); }
    double centroidY() const { return CurrentValue(INDEX_CENTROID_Y); }
    double errorX() const { return CurrentValue(INDEX_ERROR_X); }
    double errorY() const { return CurrentValue(INDEX_ERROR_Y); }
    double diameter() const { return CurrentValue(INDEX_DIAMETER); }
    double widthMajorAxis() const { return CurrentPairMax(INDEX_D4SIG_MAJOR); }
    double widthMinorAxis() const { return CurrentPairMin(INDEX_D4SIG_MAJOR); }
    double ellipse() const { return CurrentValue(INDEX_ELLIPSE); }
    double eccentricity() const { return CurrentValue(INDEX_ECCENTRICITY); }
    double majorAxisLeftX() const { return CurrentAxisPoint(true, 0).x; }
    double majorAxisLeftY() const { return CurrentAxisPoint(true, 0).y; }
    double majorAxisRightX() const { return CurrentAxisPoint(true, 1).x; }
    double majorAxisRightY() const { return CurrentAxisPoint(true, 1).y; }
    double minorAxisLeftX() const { return CurrentAxisPoint(false, 0).x; }
    double minorAxisLeftY() const { return CurrentAxisPoint(false, 0).y; }
    double minorAxisRightX() const { return CurrentAxisPoint(false, 1).x; }
    double minorAxisRightY() const { return CurrentAxisPoint(false, 1).y; }
    double fwhmMajorAxis() const { return CurrentPairMax(INDEX_FWHM_MAJOR); }
    double fwhmMinorAxis() const { return CurrentPairMin(INDEX_FWHM_MAJOR); }
    double e2MajorAxis() const { return CurrentPairMax(INDEX_1E2_MAJOR); }
    double e2MinorAxis() const { return CurrentPairMin(INDEX_1E2_MAJOR); }
    double power() const { return CurrentValue(INDEX_POWER); }
    double maxPowerDensity() const { return CurrentValue(INDEX_MAX_POWER_DENSITY); }
    double clipLevelIrradiationArea() const { return CurrentValue(INDEX_CLIP_LEVEL_IRRADIATION_AREA); }
    double clipLevelAveragePowerDensity() const { return CurrentValue(INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY); }
    double flatness() const { return CurrentValue(INDEX_FLATNESS); }
    double beamUniformity() const { return CurrentValue(INDEX_UNIFORMITY); }
    double plateauUniformity() const { return CurrentValue(INDEX_PLATEAU_UNIFORMITY); }
    double ellipticity() const { return CurrentValue(INDEX_ELLIPTICITY); }
    double crossSectionalArea() const { return CurrentValue(INDEX_CROSS_SECTIONAL_AREA); }
    double peak() const { return CurrentValue(INDEX_PEAK); }
    double peakCount() const { return CurrentValue(INDEX_PEAK_COUNT); }
    double peakX() const { return CurrentValue(INDEX_PEAK_X); }
    double peakY() const { return CurrentValue(INDEX_PEAK_Y); }
    double peakErrorX() const { return CurrentValue(INDEX_PEAK_ERROR_X); }
    double peakErrorY() const { return CurrentValue(INDEX_PEAK_ERROR_Y); }
    double edgeSteepness() const { return CurrentValue(INDEX_EDGE_STEEPNESS); }
    double centroidXMean() const { return MeanValue(INDEX_CENTROID_X); }
    double centroidYMean() const { return MeanValue(INDEX_CENTROID_Y); }
    double errorXMean() const { return MeanValue(INDEX_ERROR_X); }
    double errorYMean() const { return MeanValue(INDEX_ERROR_Y); }
    double diameterMean() const { return MeanValue(INDEX_DIAMETER); }
    double widthMajorAxisMean() const { return MeanValue(INDEX_D4SIG_MAJOR); }
    double widthMinorAxisMean() const { return MeanValue(INDEX_D4SIG_MINOR); }
    double ellipseMean() const { return MeanValue(INDEX_ELLIPSE); }
    double eccentricityMean() const { return MeanValue(INDEX_ECCENTRICITY); }
    double fwhmMajorAxisMean() const { return MeanValue(INDEX_FWHM_MAJOR); }
    double fwhmMinorAxisMean() const { return MeanValue(INDEX_FWHM_MINOR); }
    double e2MajorAxisMean() const { return MeanValue(INDEX_1E2_MAJOR); }
    double e2MinorAxisMean() const { return MeanValue(INDEX_1E2_MINOR); }
    double powerMean() const { return MeanValue(INDEX_POWER); }
    double maxPowerDensityMean() const { return MeanValue(INDEX_MAX_POWER_DENSITY); }
    double clipLevelIrradiationAreaMean() const { return MeanValue(INDEX_CLIP_LEVEL_IRRADIATION_AREA); }
    double clipLevelAveragePowerDensityMean() const { return MeanValue(INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY); }
    double flatnessMean() const { return MeanValue(INDEX_FLATNESS); }
    double beamUniformityMean() const { return MeanValue(INDEX_UNIFORMITY); }
    double plateauUniformityMean() const { return MeanValue(INDEX_PLATEAU_UNIFORMITY); }
    double ellipticityMean() const { return MeanValue(INDEX_ELLIPTICITY); }
    double crossSectionalAreaMean() const { return MeanValue(INDEX_CROSS_SECTIONAL_AREA); }
    double peakMean() const { return MeanValue(INDEX_PEAK); }
    double peakCountMean() const { return MeanValue(INDEX_PEAK_COUNT); }
    double peakXMean() const { return MeanValue(INDEX_PEAK_X); }
    double peakYMean() const { return MeanValue(INDEX_PEAK_Y); }
    double peakErrorXMean() const { return MeanValue(INDEX_PEAK_ERROR_X); }
    double peakErrorYMean() const { return MeanValue(INDEX_PEAK_ERROR_Y); }
    double edgeSteepnessMean() const { return MeanValue(INDEX_EDGE_STEEPNESS); }
    double centroidXStdev() const { return StdevValue(INDEX_CENTROID_X); }
    double centroidYStdev() const { return StdevValue(INDEX_CENTROID_Y); }
    double errorXStdev() const { return StdevValue(INDEX_ERROR_X); }
    double errorYStdev() const { return StdevValue(INDEX_ERROR_Y); }
    double diameterStdev() const { return StdevValue(INDEX_DIAMETER); }
    double widthMajorAxisStdev() const { return StdevValue(INDEX_D4SIG_MAJOR); }
    double widthMinorAxisStdev() const { return StdevValue(INDEX_D4SIG_MINOR); }
    double ellipseStdev() const { return StdevValue(INDEX_ELLIPSE); }
    double eccentricityStdev() const { return StdevValue(INDEX_ECCENTRICITY); }
    double fwhmMajorAxisStdev() const { return StdevValue(INDEX_FWHM_MAJOR); }
    double fwhmMinorAxisStdev() const { return StdevValue(INDEX_FWHM_MINOR); }
    double e2MajorAxisStdev() const { return StdevValue(INDEX_1E2_MAJOR); }
    double e2MinorAxisStdev() const { return StdevValue(INDEX_1E2_MINOR); }
    double powerStdev() const { return StdevValue(INDEX_POWER); }
    double maxPowerDensityStdev() const { return StdevValue(INDEX_MAX_POWER_DENSITY); }
    double clipLevelIrradiationAreaStdev() const { return StdevValue(INDEX_CLIP_LEVEL_IRRADIATION_AREA); }
    double clipLevelAveragePowerDensityStdev() const { return StdevValue(INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY); }
    double flatnessStdev() const { return StdevValue(INDEX_FLATNESS); }
    double beamUniformityStdev() const { return StdevValue(INDEX_UNIFORMITY); }
    double plateauUniformityStdev() const { return StdevValue(INDEX_PLATEAU_UNIFORMITY); }
    double ellipticityStdev() const { return StdevValue(INDEX_ELLIPTICITY); }
    double crossSectionalAreaStdev() const { return StdevValue(INDEX_CROSS_SECTIONAL_AREA); }
    double peakStdev() const { return StdevValue(INDEX_PEAK); }
    double peakCountStdev() const { return StdevValue(INDEX_PEAK_COUNT); }
    double peakXStdev() const { return StdevValue(INDEX_PEAK_X); }
    double peakYStdev() const { return StdevValue(INDEX_PEAK_Y); }
    double peakErrorXStdev() const { return StdevValue(INDEX_PEAK_ERROR_X); }
    double peakErrorYStdev() const { return StdevValue(INDEX_PEAK_ERROR_Y); }
    double edgeSteepnessStdev() const { return StdevValue(INDEX_EDGE_STEEPNESS); }

    Q_INVOKABLE bool GetTimeColumn(std::vector<int64_t>* data, bool all,
                                   QDateTime start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
                                   QDateTime end = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    Q_INVOKABLE bool GetTimeColumn(std::vector<int64_t>* data, int desc_row_count);
    Q_INVOKABLE bool GetDataColumn(int data_index, std::vector<double>* data, bool all,
                                   QDateTime start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
                                   QDateTime end = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    Q_INVOKABLE bool GetDataColumn(int data_index, std::vector<double>* data, int desc_row_count);
    Q_INVOKABLE void Reset();
    Q_INVOKABLE void RefreshMeanStdev();
    Q_INVOKABLE void StartRefreshMeanStdevInterval(int interval_milliseconds);
    Q_INVOKABLE void StopRefreshMeanStdevInterval();
    Q_INVOKABLE int GetIndexOfNearestTime(QDateTime time);

signals:
    void listModelPolicyChanged(int policy);
    void timeRangeChanged();
    void listModelPolicyCustomChanged(int value);
    void dataChanged();
    void countChanged();
    void listModelChanged();
    void eventOccured(std::shared_ptr<MetaImage> meta_image, EventCondition condition);

private:
    struct Bounds {
        std::int64_t start_ms;
        std::int64_t end_ms;
    };

    // The writer side of the list handshake, the counterpart of
    // ListModelReadGuard: waits until no reader has the lists in use, marks the
    // model writing, and unmarks it when it goes out of scope on every path.
    // Taken with model_mutex_ held, and released before it.
    class ListModelWriteGuard {
    public:
        explicit ListModelWriteGuard(BeamDataModel& model) : model_(model) { model_.BeginWrite(); }
        ~ListModelWriteGuard() { model_.EndWrite(); }
        ListModelWriteGuard(const ListModelWriteGuard&) = delete;
        ListModelWriteGuard& operator=(const ListModelWriteGuard&) = delete;

    private:
        BeamDataModel& model_;
    };

    void Clear();
    // Only through ListModelWriteGuard.
    void BeginWrite();
    void EndWrite();
    std::int64_t NowMs() const;
    // Range bounds for the current settings; model_mutex_ held.
    Bounds CurrentBoundsLocked() const;
    std::int64_t RangeStartMs(int range) const;

    // List update for the current policy; model_mutex_ held, writer active.
    void UpdateListModels(const MetaImage& r);
    void AddListPoint(std::int64_t time, QPointF centroid, QPointF error, QPointF peak_error, const double* values,
                      double divisor);
    void ClearListsLocked();
    void RestartGroupLocked();
    // Trims points older than the range; model_mutex_ (and the store mutex,
    // when there is a database) held, writer active.
    void TrimToRangeLocked();
    void SubtractStoredRowLocked(std::int64_t time);
    // The conditions that r meets, to be announced once the locks are released.
    std::vector<EventCondition> CheckEventsLocked(const std::shared_ptr<MetaImage>& r) const;
    void AddToSumsLocked(const std::vector<double>& values);
    void RefreshRunningStatisticsLocked();

    // Column reads without taking the store mutex (the caller holds it).
    bool ReadTimeColumn(std::vector<int64_t>* data, bool all, std::int64_t start_ms, std::int64_t end_ms) const;
    bool ReadDataColumn(int data_index, std::vector<double>* data, bool all, std::int64_t start_ms,
                        std::int64_t end_ms) const;
    std::unique_lock<std::mutex> LockStore() const;
    QString QuotedTable() const;

    double CurrentValue(int index) const;
    double CurrentPairMax(int index) const;
    double CurrentPairMin(int index) const;
    cv::Point2d CurrentAxisPoint(bool major, int which) const;
    double MeanValue(int index) const;
    double StdevValue(int index) const;

    // Binding to the store; fixed at construction, owned by the store.
    QSqlDatabase* database_;
    const QString table_name_;
    std::mutex* database_mutex_;

    // Guarded by model_mutex_.
    int list_model_policy_ = POLICY_ALL;
    int list_model_policy_custom_ = 0;
    int time_range_ = TIMERANGE_LAST5MINS;
    std::int64_t custom_start_time_ = 0;
    std::int64_t custom_end_time_ = 0;
    Clock clock_;

    std::shared_ptr<MetaImage> current_data_;
    std::shared_ptr<MetaImage> mean_data_;
    std::shared_ptr<MetaImage> stdev_data_;
    std::shared_ptr<MetaImage> sum_data_;
    std::shared_ptr<MetaImage> square_sum_data_;
    int row_count_ = 0;
    // Rows counted in row_count_ whose value of an index is missing (NaN).
    std::vector<int> missing_counts_ = std::vector<int>(kDataCount, 0);
    QPointF target_position_;

    // Changed under model_mutex_ inside a ListModelWriteGuard; read without
    // model_mutex_ only by marked readers.
    std::deque<std::int64_t> time_list_;
    std::deque<QPointF> centroid_list_;
    std::deque<QPointF> error_list_;
    std::deque<QPointF> peak_error_list_;
    std::vector<std::deque<SeriesPoint>> data_lists_ = std::vector<std::deque<SeriesPoint>>(kDataCount);
    std::vector<int> registered_indices_;
    int policy_count_ = 1;
    QPointF centroid_sum_;
    QPointF error_sum_;
    QPointF peak_error_sum_;
    std::vector<double> data_sums_ = std::vector<double>(kDataCount, 0.0);

    // Reader/writer handshake; guarded by handshake_mutex_.
    bool writing_ = false;
    std::map<int, bool> reader_in_use_;
    int next_reader_id_ = 0;
    mutable std::mutex handshake_mutex_;
    std::condition_variable handshake_condition_;

    std::vector<EventCondition> event_conditions_;  // guarded by model_mutex_

    // Frame buffer: the newest appended records themselves, shared with their
    // other holders (a record's frame is never written once it is published),
    // so an append copies no pixels. Guarded by image_mutex_.
    std::deque<std::shared_ptr<const MetaImage>> recent_images_;
    const int recent_image_limit_ = kRecentImageLimit;
    std::int64_t appended_image_count_ = 0;
    std::mutex image_mutex_;
    std::condition_variable image_appended_;
    std::mutex event_wait_mutex_;

    mutable std::mutex model_mutex_;
};

}  // namespace mirstad_sdk
