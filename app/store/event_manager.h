// Turns the events a data model detects into actions: the operator's list of
// event entries (a condition with a handle type), registered with the model;
// while listening, every RECORD match saves the frames around the event as
// PNG files in a folder named after the event time, then eventHandled
// announces the event. EMAIL entries take no action.
//
// Threads:
//   GUI thread (the manager's own): every property, invokable and setter, and
//     HandleEvent, which the model's eventOccured reaches through a queued
//     connection from the camera thread.
//   Save thread (at most one at a time): waits in the model for the frames
//     after the event, writes them, clears `saving_` and emits eventHandled
//     (delivered queued to receivers on the GUI thread). It gets the model
//     and the save root by value when it starts and touches no other member
//     but `saving_` and `cancel_` (both atomic).
//
// Ownership: the model is borrowed and must outlive the manager. The manager
// owns its save thread and joins it before it goes: a waiting save task is
// woken and ends without writing or announcing anything.
//
// Failures: a save thread that cannot start is logged ("Event occured, but
// cannot save as image files.") and leaves the manager ready for the next
// event. A folder or PNG that cannot be written is logged; the event is still
// announced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include "app/analysis/meta_image.h"
#include "app/store/event_condition.h"

namespace mirstad_sdk {
class BeamDataModel;
}

class EventManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(int listCount READ listCount NOTIFY listChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(QStringList dataTargetIndexList READ dataTargetIndexList NOTIFY listChanged)
    Q_PROPERTY(QStringList comparisonTargetIndexList READ comparisonTargetIndexList NOTIFY listChanged)
    Q_PROPERTY(QStringList valueTargetList READ valueTargetList NOTIFY listChanged)
    Q_PROPERTY(QStringList handleTypeIndexList READ handleTypeIndexList NOTIFY listChanged)
    Q_PROPERTY(QString fileSaveRoot READ fileSaveRoot NOTIFY fileSaveRootChanged)

public:
    enum EventHandleType { EVENTHANDLETYPE_RECORD = 0, EVENTHANDLETYPE_EMAIL };
    Q_ENUM(EventHandleType)

    // Frames collected after an event, and how long the save waits for them.
    static constexpr int kFramesAfterEvent = 5;
    static constexpr std::chrono::milliseconds kFrameWait = std::chrono::seconds(10);

    struct EventEntry {
        EventCondition condition;
        std::int32_t handle_type = EVENTHANDLETYPE_RECORD;

        // Equal conditions (thresholds within 1e-6) and equal handle types.
        friend bool operator==(const EventEntry& a, const EventEntry& b) {
            return a.condition == b.condition && a.handle_type == b.handle_type;
        }
        friend bool operator!=(const EventEntry& a, const EventEntry& b) { return !(a == b); }
    };

    explicit EventManager(QObject* parent = nullptr);
    // Ends a waiting save task and joins the save thread.
    ~EventManager() override;
    // Held by pointer: a copy would share the listening connection and the
    // registered conditions without owning them.
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    int listCount() const { return static_cast<int>(entries_.size()); }
    bool listening() const { return listening_; }
    QStringList dataTargetIndexList() const;
    QStringList comparisonTargetIndexList() const;
    QStringList valueTargetList() const;
    QStringList handleTypeIndexList() const;
    QString fileSaveRoot() const { return QString::fromStdString(save_root_); }

    // The model watched (borrowed); no signal.
    void SetModel(mirstad_sdk::BeamDataModel* model) { model_ = model; }
    // Stores the root (UTF-8) ending in "/" or "\" ("/" appended otherwise);
    // emits fileSaveRootChanged when it changed.
    void SetFileSaveRoot(const std::string& path);
    // AddEvent for a ready entry.
    void AddEventCondition(const EventEntry& entry);
    // True while a save task runs (until it has written its files).
    bool saving() const { return saving_.load(); }

    Q_INVOKABLE bool StartListening();
    Q_INVOKABLE void StopListening();
    Q_INVOKABLE void AddEvent(int data_index, int comp_index, double value, int handle_type);
    Q_INVOKABLE void RemoveEvent(int event_index);
    Q_INVOKABLE void ChangeEvent(int event_index, int data_index, int comp_index, double value, int handle_type);
    Q_INVOKABLE void ClearEvent();

signals:
    void listChanged();
    void listeningChanged();
    void eventHandled(QDateTime time);
    void fileSaveRootChanged();

public slots:
    // The receiver of the model's eventOccured while listening.
    void HandleEvent(std::shared_ptr<mirstad_sdk::MetaImage> image, EventCondition condition);

protected:
    // Starts the save thread; replaceable so tests can make it fail.
    virtual std::thread StartSaveThread(std::function<void()> task);

private:
    void SaveTask(mirstad_sdk::BeamDataModel* model, std::string root, std::int64_t time_ms, QDateTime event_time);
    void JoinSaveThread();

    mirstad_sdk::BeamDataModel* model_ = nullptr;  // borrowed
    std::deque<EventEntry> entries_;
    QMetaObject::Connection listening_connection_;
    bool listening_ = false;
    std::string save_root_;  // UTF-8
    std::atomic<bool> saving_{false};
    std::atomic<bool> cancel_{false};  // set once, when the manager goes
    std::thread save_thread_;          // GUI thread only
};

Q_DECLARE_METATYPE(EventManager::EventEntry)
