/*
 * Holds the operator's event entries and acts when the data model reports a match. A queued signal
 * brings image and condition to HandleEvent, which looks for matching entries and hands a
 * recording to the save thread, where SaveTask collects the frames, writes them and emits
 * eventHandled. saving_ admits one recording at a time, and cancel_ ends one early at destruction.
 * A model must be set before entries can be added or listening can start.
 */
#include "app/store/event_manager.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include <QDir>
#include <QMetaType>
#include <QtDebug>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/store/beam_data_model.h"

namespace {

// The static runs the registration once per process, even when first calls coincide. The image
// pointer is registered under two names because queued delivery looks a type up by its text in the
// signal, which may or may not carry the namespace.
void RegisterSignalTypes() {
    static const bool registered = [] {
        qRegisterMetaType<std::shared_ptr<mirstad_sdk::MetaImage>>("std::shared_ptr<MetaImage>");
        qRegisterMetaType<std::shared_ptr<mirstad_sdk::MetaImage>>("std::shared_ptr<mirstad_sdk::MetaImage>");
        qRegisterMetaType<EventCondition>("EventCondition");
        return true;
    }();
    (void)registered;
}

// "00" .. "09", then the plain number, so that names sort in time order.
QString FrameFileName(int index) {
    return (index < 10 ? QStringLiteral("0%1").arg(index) : QString::number(index)) + QStringLiteral(".png");
}

}  // namespace

EventManager::EventManager(QObject* parent) : QObject(parent) { RegisterSignalTypes(); }

EventManager::~EventManager() {
    // The flag is set before the waiters are woken, so that the woken task finds it set. The join
    // comes last: without the wake it could last as long as the frame wait, and destroying a
    // thread still joinable would terminate the program.
    cancel_ = true;
    if (model_ != nullptr) model_->WakeImageWaiters();
    JoinSaveThread();
}

void EventManager::JoinSaveThread() {
    // Not joinable before the first save or after an earlier join, so repeated calls do nothing.
    if (save_thread_.joinable()) save_thread_.join();
}

QStringList EventManager::dataTargetIndexList() const {
    QStringList list;
    for (const EventEntry& e : entries_) list << QString::number(e.condition.data_target);
    return list;
}

QStringList EventManager::comparisonTargetIndexList() const {
    QStringList list;
    for (const EventEntry& e : entries_) list << QString::number(e.condition.comparison_target);
    return list;
}

QStringList EventManager::valueTargetList() const {
    QStringList list;
    for (const EventEntry& e : entries_) {
        // Writes the fewest digits that read back as the same double, so 0.1 stays 0.1.
        list << QString::number(e.condition.value, 'g', QLocale::FloatingPointShortest);
    }
    return list;
}

QStringList EventManager::handleTypeIndexList() const {
    QStringList list;
    for (const EventEntry& e : entries_) list << QString::number(e.handle_type);
    return list;
}

void EventManager::SetFileSaveRoot(const std::string& path) {
    std::string root = path;
    if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += '/';
    // Compared after the separator is added, so "runs" following "runs/" counts as unchanged and
    // emits nothing.
    if (root == save_root_) return;
    save_root_ = std::move(root);
    emit fileSaveRootChanged();
}

void EventManager::AddEventCondition(const EventEntry& entry) {
    if (model_ == nullptr) return;
    // An entry equal in both condition and handle type is dropped without a signal; the same
    // condition with another handle type is a separate entry.
    if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) return;
    entries_.push_back(entry);
    model_->AddEventCondition(entry.condition);
    emit listChanged();
}

void EventManager::AddEvent(int data_index, int comp_index, double value, int handle_type) {
    AddEventCondition(EventEntry{EventCondition{data_index, comp_index, value}, handle_type});
}

void EventManager::RemoveEvent(int event_index) {
    if (event_index < 0 || event_index >= listCount() || model_ == nullptr) return;
    // A copy, because the erase below would invalidate a reference while the condition is still
    // needed.
    const EventEntry removed = entries_[static_cast<size_t>(event_index)];
    // Entries that differ only in handle type share a condition. The count is taken before the
    // erase and includes the removed entry: at 2 another entry still needs the condition and the
    // model keeps it, at 1 it is withdrawn.
    const auto holders = std::count_if(entries_.begin(), entries_.end(),
                                       [&](const EventEntry& e) { return e.condition == removed.condition; });
    entries_.erase(std::find(entries_.begin(), entries_.end(), removed));
    if (holders == 1) model_->RemoveEventCondition(removed.condition);
    emit listChanged();
}

void EventManager::ChangeEvent(int event_index, int data_index, int comp_index, double value, int handle_type) {
    if (event_index < 0 || event_index >= listCount() || model_ == nullptr) return;
    const EventEntry indexed = entries_[static_cast<size_t>(event_index)];
    *std::find(entries_.begin(), entries_.end(), indexed) =
        EventEntry{EventCondition{data_index, comp_index, value}, handle_type};
    emit listChanged();
}

void EventManager::ClearEvent() {
    if (model_ == nullptr) return;
    entries_.clear();
    model_->ClearEventConditions();
    emit listChanged();
}

bool EventManager::StartListening() {
    if (listening_) return false;
    if (model_ == nullptr) {
        // Emitted although the value stays false, so that a view bound to listening reads it
        // again.
        emit listeningChanged();
        return false;
    }
    listening_connection_ = connect(model_, &mirstad_sdk::BeamDataModel::eventOccured, this, &EventManager::HandleEvent,
                                    Qt::QueuedConnection);
    listening_ = true;
    emit listeningChanged();
    return true;
}

void EventManager::StopListening() {
    // Without an earlier start the connection is empty and disconnect has no effect.
    disconnect(listening_connection_);
    listening_connection_ = QMetaObject::Connection();
    listening_ = false;
    emit listeningChanged();
}

std::thread EventManager::StartSaveThread(std::function<void()> task) { return std::thread(std::move(task)); }

void EventManager::HandleEvent(std::shared_ptr<mirstad_sdk::MetaImage> image, EventCondition condition) {
    if (!image) return;
    for (const EventEntry& entry : entries_) {
        if (entry.condition != condition) continue;
        const QDateTime event_time = QDateTime::fromMSecsSinceEpoch(image->time);
        // A match that arrives while a save runs is dropped, not queued.
        if (entry.handle_type != EVENTHANDLETYPE_RECORD || model_ == nullptr || saving_) continue;
        // Set before the thread starts: set afterwards, it could overwrite the clearing by a task
        // that had already ended, and no later event would be recorded.
        saving_ = true;
        try {
            // The previous task has cleared `saving_`: it is ending, the join is short.
            JoinSaveThread();
            // The join above must come first, since assigning to a thread that is still joinable
            // terminates the program.
            save_thread_ = StartSaveThread([this, model = model_, root = save_root_, time_ms = image->time,
                                            event_time] { SaveTask(model, root, time_ms, event_time); });
        } catch (const std::exception&) {
            // No task was started that would clear the flag, so it is cleared here.
            saving_ = false;
            qCritical().noquote() << "Event occured, but cannot save as image files.";
            return;
        }
    }
}

void EventManager::SaveTask(mirstad_sdk::BeamDataModel* model, std::string root, std::int64_t time_ms,
                            QDateTime event_time) {
    const std::vector<cv::Mat> frames = model->GetImagesAfterEvent(kFramesAfterEvent, kFrameWait, &cancel_);
    if (cancel_) return;  // the manager goes: nothing is written or announced

    // With the root "runs/" and an event at 1500 ms, the first frame goes to runs/1500/00.png.
    const QString folder = QString::fromStdString(root) + QString::number(time_ms);
    if (!QDir().mkpath(folder)) qCritical().noquote() << "EventManager: cannot create the event folder" << folder;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A skipped frame keeps its index: when the second of three is empty, the files are 00.png
        // and 02.png.
        if (frames[i].empty()) continue;
        const QString path = folder + QLatin1Char('/') + FrameFileName(static_cast<int>(i));
        bool written = false;
        // imwrite can fail by returning false or by throwing; an exception that left the thread
        // function would terminate the program.
        try {
            written = cv::imwrite(path.toStdString(), frames[i]);
        } catch (const cv::Exception& e) {
            qCritical().noquote() << "EventManager:" << e.what();
        }
        if (!written) qCritical().noquote() << "EventManager: cannot write the event image" << path;
    }
    // Cleared before the signal, so the manager can already take the next event when receivers
    // hear of this one.
    saving_ = false;
    emit eventHandled(event_time);
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_event_manager.cpp"
