// The event manager over a data model of its own (no database): the entry
// list and the conditions it registers, listening, and saving the frames of
// an event while another thread appends results, as the camera thread does.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>

#include "app/store/event_manager.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using Entry = EventManager::EventEntry;
constexpr int kCentroid = BeamDataModel::EVENTDATATARGET_CENTROID;
constexpr int kPower = BeamDataModel::EVENTDATATARGET_POWER;
constexpr int kPrevious = BeamDataModel::EVENTCOMPARISONTARGET_PREV_DATA;
constexpr int kRecord = EventManager::EVENTHANDLETYPE_RECORD;
constexpr int kEmail = EventManager::EVENTHANDLETYPE_EMAIL;

// A result at `time` with its centroid at (x, 0), power `power` and a small
// frame whose pixels hold `shade`.
std::shared_ptr<MetaImage> Frame(std::int64_t time, double x, double power = 1.0, int shade = 10) {
    auto r = std::make_shared<MetaImage>();
    r->time = time;
    r->data[BeamDataModel::INDEX_CENTROID_X] = x;
    r->data[BeamDataModel::INDEX_POWER] = power;
    r->frame = cv::Mat(6, 8, CV_8UC1, cv::Scalar(shade));
    return r;
}

// Collects eventHandled on the thread that emits it (the save thread). Backend
// takes it queued on the GUI thread; Qt's event queue synchronises through
// futexes that ThreadSanitizer does not see, so the tests take it directly.
class HandledEvents : public QObject {
public:
    explicit HandledEvents(EventManager* manager) {
        connect(
            manager, &EventManager::eventHandled, this,
            [this](const QDateTime& time) {
                std::lock_guard<std::mutex> lock(mutex_);
                times_ << time;
                arrived_.notify_all();
            },
            Qt::DirectConnection);
    }
    int count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_.size();
    }
    QDateTime at(int i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_.at(i);
    }
    bool WaitFor(int n, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return times_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    QList<QDateTime> times_;
};

// Appends results on a thread of its own until stopped (bounded).
class Appender {
public:
    Appender(BeamDataModel& model, std::int64_t first_time) {
        thread_ = std::thread([this, &model, first_time] {
            for (std::int64_t i = 0; !stop_ && i < 5'000'000; ++i) model.Append(Frame(first_time + i, 0.0), true, true);
        });
    }
    ~Appender() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class EventManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        manager_ = std::make_unique<EventManager>();
        manager_->SetModel(&model_);
        manager_->SetFileSaveRoot((root_.path() + "/events/near").toStdString());
    }
    // Counts the model's firings for one result (one per registered condition).
    int Firings(const std::shared_ptr<MetaImage>& r) {
        QSignalSpy fired(&model_, &BeamDataModel::eventOccured);
        model_.Append(r, true, true);
        return fired.count();
    }
    QString EventFolder(std::int64_t time) const { return root_.path() + "/events/near/" + QString::number(time); }

    QTemporaryDir root_;
    BeamDataModel model_;
    std::unique_ptr<EventManager> manager_;
};

TEST_F(EventManagerTest, EqualEntriesAreOneAndRecordPlusEmailShareOneCondition) {
    QSignalSpy changed(manager_.get(), &EventManager::listChanged);
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    manager_->AddEvent(kCentroid, kPrevious, 50.0000001, kRecord);
    EXPECT_EQ(manager_->listCount(), 1);
    EXPECT_EQ(changed.count(), 1);

    manager_->AddEventCondition(Entry{{kCentroid, kPrevious, 50.0}, kEmail});
    manager_->AddEvent(kPower, kPrevious, 12.5, kRecord);
    EXPECT_EQ(manager_->listCount(), 3);
    EXPECT_EQ(manager_->dataTargetIndexList(), (QStringList{"0", "0", "2"}));
    EXPECT_EQ(manager_->comparisonTargetIndexList(), (QStringList{"1", "1", "1"}));
    EXPECT_EQ(manager_->valueTargetList(), (QStringList{"50", "50", "12.5"}));
    EXPECT_EQ(manager_->handleTypeIndexList(), (QStringList{"0", "1", "0"}));

    // One registered centroid condition for the two entries, one for power.
    model_.Append(Frame(1, 0.0, 0.0), true, true);
    EXPECT_EQ(Firings(Frame(2, 100.0, 100.0)), 2);
    manager_->RemoveEvent(0);  // the RECORD entry: EMAIL still holds the condition
    EXPECT_EQ(Firings(Frame(3, 0.0, 100.0)), 1);
    EXPECT_EQ(manager_->handleTypeIndexList(), (QStringList{"1", "0"}));
    manager_->RemoveEvent(0);  // the last holder: unregistered
    EXPECT_EQ(Firings(Frame(4, 100.0, 100.0)), 0);
    EXPECT_EQ(changed.count(), 5);

    // Indices outside the list change nothing.
    manager_->RemoveEvent(1);
    manager_->RemoveEvent(-1);
    manager_->ChangeEvent(5, kPower, kPrevious, 1.0, kRecord);
    EXPECT_EQ(manager_->listCount(), 1);
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(EventManagerTest, ClearEventEmptiesEveryConditionOfTheModel) {
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    model_.AddEventCondition(EventCondition{kPower, kPrevious, 0.0});  // held by no entry here
    model_.Append(Frame(1, 0.0), true, true);
    EXPECT_EQ(Firings(Frame(2, 100.0)), 2);
    QSignalSpy changed(manager_.get(), &EventManager::listChanged);
    manager_->ClearEvent();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager_->listCount(), 0);
    EXPECT_EQ(Firings(Frame(3, 0.0, 9.0)), 0);
}

TEST_F(EventManagerTest, WithoutAModelEveryOperationDoesNothing) {
    EventManager bare;
    QSignalSpy changed(&bare, &EventManager::listChanged);
    QSignalSpy listening(&bare, &EventManager::listeningChanged);
    bare.AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    bare.AddEventCondition(Entry{{kPower, kPrevious, 1.0}, kRecord});
    bare.ClearEvent();
    bare.RemoveEvent(0);
    EXPECT_EQ(bare.listCount(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(bare.StartListening());
    EXPECT_EQ(listening.count(), 1);
    EXPECT_FALSE(bare.listening());
    bare.HandleEvent(Frame(1, 0.0), EventCondition{kCentroid, kPrevious, 50.0});
    EXPECT_FALSE(bare.saving());
}

TEST_F(EventManagerTest, ListeningStartsOnceAndStopAlwaysSignals) {
    QSignalSpy listening(manager_.get(), &EventManager::listeningChanged);
    manager_->StopListening();
    EXPECT_EQ(listening.count(), 1);
    EXPECT_TRUE(manager_->StartListening());
    EXPECT_FALSE(manager_->StartListening());
    EXPECT_TRUE(manager_->listening());
    EXPECT_EQ(listening.count(), 2);
    manager_->StopListening();
    EXPECT_FALSE(manager_->listening());
    EXPECT_EQ(listening.count(), 3);
}

TEST_F(EventManagerTest, SaveRootEndsInASeparator) {
    QSignalSpy changed(manager_.get(), &EventManager::fileSaveRootChanged);
    manager_->SetFileSaveRoot("/data/events/near");
    EXPECT_EQ(manager_->fileSaveRoot(), "/data/events/near/");
    manager_->SetFileSaveRoot("/data/events/near/");
    EXPECT_EQ(changed.count(), 1);
    manager_->SetFileSaveRoot("C:\\data\\events\\");
    EXPECT_EQ(manager_->fileSaveRoot(), "C:\\data\\events\\");
    manager_->SetFileSaveRoot("/data/\xc3\xa9v\xc3\xa9nements");  // UTF-8
    EXPECT_EQ(manager_->fileSaveRoot(), QString::fromUtf8("/data/\xc3\xa9v\xc3\xa9nements/"));
    EXPECT_EQ(changed.count(), 3);
}

// The road of one event: a RECORD match while frames keep arriving leaves
// eleven readable PNGs named in time order and one eventHandled; a second
// match during the save is neither saved nor reported.
TEST_F(EventManagerTest, RecordEventSavesElevenFramesAndIgnoresASecondDuringTheSave) {
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    ASSERT_TRUE(manager_->StartListening());
    HandledEvents handled(manager_.get());

    for (int i = 0; i < 15; ++i) model_.Append(Frame(1'000 + i, 0.0), true, true);
    const std::int64_t event_time = 1'700'000'000'123;
    model_.Append(Frame(event_time, 100.0, 1.0, 200), true, true);  // first event
    model_.Append(Frame(event_time + 1, 0.0), true, true);          // second event, 100 back
    // Both queued matches run now: the first starts the save, which waits for
    // frames; the second finds it saving.
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager_->saving());

    Appender camera(model_, event_time + 2);
    ASSERT_TRUE(handled.WaitFor(1));
    camera.Stop();
    QCoreApplication::processEvents();
    ASSERT_EQ(handled.count(), 1);
    EXPECT_EQ(handled.at(0), QDateTime::fromMSecsSinceEpoch(event_time));
    EXPECT_FALSE(manager_->saving());

    const QDir folder(EventFolder(event_time));
    QStringList expected;
    for (int i = 0; i <= 10; ++i) expected << QString("%1.png").arg(i, 2, 10, QChar('0'));
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name), expected);
    for (const QString& name : expected) {
        const cv::Mat png = cv::imread(folder.filePath(name).toStdString(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(png.size(), cv::Size(8, 6)) << name.toStdString();
    }
    EXPECT_FALSE(QDir(EventFolder(event_time + 1)).exists());
}

TEST_F(EventManagerTest, EmailEntriesAndTwoRecordMatchesStartAtMostOneSave) {
    manager_->AddEvent(kPower, kPrevious, 5.0, kEmail);
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    manager_->AddEvent(kPower, kPrevious, 1.0, kRecord);
    // Now both RECORD entries hold the email condition (power, 5).
    manager_->ChangeEvent(1, kPower, kPrevious, 5.0, kRecord);
    manager_->ChangeEvent(2, kPower, kPrevious, 5.0, kRecord);
    ASSERT_EQ(manager_->handleTypeIndexList(), (QStringList{"1", "0", "0"}));
    HandledEvents handled(manager_.get());
    for (int i = 0; i < 3; ++i) model_.Append(Frame(10 + i, 0.0), true, true);
    manager_->HandleEvent(Frame(2'000, 0.0, 50.0), EventCondition{kPower, kPrevious, 5.0});
    EXPECT_TRUE(manager_->saving());
    Appender camera(model_, 3'000);
    ASSERT_TRUE(handled.WaitFor(1));
    camera.Stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled.count(), 1);

    // An entry of type EMAIL alone takes no action.
    manager_->ClearEvent();
    manager_->AddEvent(kPower, kPrevious, 5.0, kEmail);
    manager_->HandleEvent(Frame(4'000, 0.0, 50.0), EventCondition{kPower, kPrevious, 5.0});
    EXPECT_FALSE(manager_->saving());
}

TEST_F(EventManagerTest, DestroyingAManagerWhoseSaveWaitsEndsTheSave) {
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    model_.Append(Frame(1, 0.0), true, true);
    HandledEvents handled(manager_.get());
    manager_->HandleEvent(Frame(2, 100.0), EventCondition{kCentroid, kPrevious, 50.0});
    ASSERT_TRUE(manager_->saving());
    QElapsedTimer timer;
    timer.start();
    manager_.reset();  // no frame comes: the save is still waiting
    EXPECT_LT(timer.elapsed(), std::chrono::milliseconds(EventManager::kFrameWait).count() / 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(handled.count(), 0);
    EXPECT_FALSE(QDir(EventFolder(2)).exists());
}

// A save thread that cannot start is logged and does not block later events.
class FailingStartManager : public EventManager {
public:
    int failures_left = 1;

protected:
    std::thread StartSaveThread(std::function<void()> task) override {
        if (failures_left-- > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return EventManager::StartSaveThread(std::move(task));
    }
};

TEST_F(EventManagerTest, SaveThreadThatCannotStartLeavesTheManagerReady) {
    FailingStartManager manager;
    manager.SetModel(&model_);
    manager.SetFileSaveRoot(root_.path().toStdString());
    manager.AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    HandledEvents handled(&manager);
    {
        LogCapture log;
        manager.HandleEvent(Frame(5, 100.0), EventCondition{kCentroid, kPrevious, 50.0});
        EXPECT_TRUE(log.Contains("Event occured, but cannot save as image files."));
    }
    EXPECT_FALSE(manager.saving());
    manager.HandleEvent(Frame(6, 100.0), EventCondition{kCentroid, kPrevious, 50.0});
    EXPECT_TRUE(manager.saving());
    Appender camera(model_, 100);
    ASSERT_TRUE(handled.WaitFor(1));
    camera.Stop();
    EXPECT_TRUE(QDir(root_.path() + "/6").exists());
}

TEST_F(EventManagerTest, UnwritableFolderIsLoggedAndTheEventStillReported) {
    // The root is a plain file: no event folder can be made under it.
    const QString blocker = root_.path() + "/blocker";
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    manager_->SetFileSaveRoot(blocker.toStdString());
    manager_->AddEvent(kCentroid, kPrevious, 50.0, kRecord);
    HandledEvents handled(manager_.get());
    LogCapture log;
    manager_->HandleEvent(Frame(7, 100.0), EventCondition{kCentroid, kPrevious, 50.0});
    Appender camera(model_, 100);
    ASSERT_TRUE(handled.WaitFor(1));
    camera.Stop();
    EXPECT_TRUE(log.Contains("cannot create the event folder"));
    EXPECT_TRUE(log.Contains("cannot write the event image"));
}

}  // namespace
}  // namespace tavric::testing
