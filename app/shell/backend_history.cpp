// The history view (its range, the rows in it, loading it into the model)
// and removing recorded data by range or run, also when the store is full.
#include <algorithm>
#include <limits>

#include <QDebug>
#include <QDir>
#include <QSqlQuery>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/store/run_closing.h"

namespace {
const char kRunPattern[] = "yyyyMMddhhmmsszzz";
}  // namespace

void Backend::CountHistoryViewData() {
    int count = 0;
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QSqlQuery& query = locked.query();
        query.prepare(QStringLiteral("SELECT COUNT(time) FROM ") + mainTable +
                      QStringLiteral(" WHERE :start <= time AND time <= :end"));
        query.bindValue(QStringLiteral(":start"), GetHistoryViewStartTime().toMSecsSinceEpoch());
        query.bindValue(QStringLiteral(":end"), GetHistoryViewEndTime().toMSecsSinceEpoch());
        if (query.exec() && query.next()) count = query.value(0).toInt();
    }
    if (count != historyViewDataCount) {
        historyViewDataCount = count;
        emit historyViewDataCountChanged();
    }
}

QDateTime Backend::GetHistoryViewStartTime() const {
    std::lock_guard<std::mutex> lock(historyMutex);
    return historyViewStartTime;
}

QDateTime Backend::GetHistoryViewEndTime() const {
    std::lock_guard<std::mutex> lock(historyMutex);
    return historyViewEndTime;
}

void Backend::SetHistoryViewStartTime(QDateTime time) { SetHistoryViewTimeOnWorker(time, false); }

void Backend::SetHistoryViewEndTime(QDateTime time) { SetHistoryViewTimeOnWorker(time, true); }

void Backend::SetHistoryViewTimeOnWorker(const QDateTime& time, bool end) {
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(historyMutex);
        if (time == (end ? historyViewEndTime : historyViewStartTime)) return;
        serial = ++(end ? historyEndWrites : historyStartWrites);
    }
    RunOnWorker([this, time, end, serial] {
        {
            // A later write of the same end (this one's or the range's) wins.
            std::lock_guard<std::mutex> lock(historyMutex);
            if (serial != (end ? historyEndWrites : historyStartWrites)) return;
            (end ? historyViewEndTime : historyViewStartTime) = time;
        }
        if (end)
            emit historyViewEndTimeChanged();
        else
            emit historyViewStartTimeChanged();
        CountHistoryViewData();
    });
}

void Backend::SetHistoryViewTimeRange(QDateTime start, QDateTime end) {
    {
        std::lock_guard<std::mutex> lock(historyMutex);
        if (start == historyViewStartTime && end == historyViewEndTime) return;
        historyViewStartTime = start;
        historyViewEndTime = end;
        ++historyStartWrites;
        ++historyEndWrites;
    }
    emit historyViewStartTimeChanged();
    emit historyViewEndTimeChanged();
    RunOnWorker([this] { CountHistoryViewData(); });
}

void Backend::ViewHistory() {
    if (!isHistoryViewMode_) {
        qCritical().noquote() << "ViewHistory only available in history view mode";
        return;
    }
    const QDateTime start = GetHistoryViewStartTime(), end = GetHistoryViewEndTime();
    qInfo().noquote() << QStringLiteral("Load history: %1 to %2")
                             .arg(start.toString(Qt::ISODateWithMs), end.toString(Qt::ISODateWithMs));
    emit startBusyWork(QStringLiteral("Construct model..."));
    RunOnWorker([this, start, end] {
        const qint64 s = start.toMSecsSinceEpoch(), e = end.toMSecsSinceEpoch();
        if (mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(mainTable))
            model->SetTimeRange(mirstad_sdk::BeamDataModel::TIMERANGE_CUSTOM, s, e);
        {
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            eventModel.Initialize(locked.query(), {eventTable}, s, e);
        }
        emit endBusyWork(true, QStringLiteral("Done"));
    });
}

void Backend::RemoveHistory(QDateTime start, QDateTime end) {
    qInfo().noquote() << QStringLiteral("Remove history: %1 to %2")
                             .arg(start.toString(Qt::ISODateWithMs), end.toString(Qt::ISODateWithMs));
    if (start >= end) {
        qCritical().noquote() << "Remove history failed since invalid time.";
        return;
    }
    const qint64 s = start.toMSecsSinceEpoch(), e = end.toMSecsSinceEpoch();
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        QString why;
        if (BeamDataContainer::Remove(locked, mainTable, start, end, &why) < 0) {
            // Nothing went (a full disk refuses even a deletion): said so, and
            // the runs, events and their folders stay with their rows.
            locked.Release();
            const QString text = QStringLiteral("Nothing was removed from the database: ") + why;
            qCritical().noquote() << text;
            emit errorMessageInvoked(text);
            return;
        }
        QSqlQuery& query = locked.query();
        // An open run (end_time 0) stays: its stop would stamp an older run.
        query.prepare(QStringLiteral("DELETE FROM ") + streamingTimeTable +
                      QStringLiteral(" WHERE start_time >= :s AND end_time <= :e AND end_time != 0"));
        query.bindValue(QStringLiteral(":s"), s);
        query.bindValue(QStringLiteral(":e"), e);
        query.exec();
        query.prepare(QStringLiteral("DELETE FROM ") + eventTable + QStringLiteral(" WHERE time >= :s AND time <= :e"));
        query.bindValue(QStringLiteral(":s"), s);
        query.bindValue(QStringLiteral(":e"), e);
        query.exec();
        QDir events(eventManagers[0]->fileSaveRoot());
        for (const QString& name : events.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const qint64 t = name.toLongLong();  // not a number: 0
            if (s <= t && t <= e) QDir(events.filePath(name)).removeRecursively();
        }
    }
    // Room again: a run whose stop could not be written is closed now; the
    // newest run stays open while it may be the one being recorded.
    const bool keepNewest = cameras[0]->GetIsStreaming() || !stopNotWritten;
    if (BeamDataContainer::CloseOpenRuns(mainTable, keepNewest) >= 0 && !keepNewest) stopNotWritten = false;
    RefreshDatabaseList();
    CountHistoryViewData();
}

void Backend::RemoveHistoryByStreamingIndex(int idx) {
    if (idx < 0 || idx >= databaseStartTimeList.size() || idx >= databaseEndTimeList.size()) {
        qCritical().noquote() << "Remove history failed since streaming record index is not valid.";
        return;
    }
    RemoveHistory(QDateTime::fromString(databaseStartTimeList[idx], QString::fromLatin1(kRunPattern)),
                  QDateTime::fromString(databaseEndTimeList[idx], QString::fromLatin1(kRunPattern)));
}

void Backend::OnDatabaseInsertFailed() {
    // A report of the episode the store is in; while the store has no refusal
    // of its own, every such report belongs to one episode of its own.
    constexpr std::uint64_t kReportedEpisode = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t episode = BeamDataContainer::StoreFullEpisode();
    OnStorageFull(episode != 0 ? episode : kReportedEpisode, QDateTime::currentMSecsSinceEpoch());
}

void Backend::StopStreamingForFullStore() {
    if (cameras[0]->GetIsStreaming()) StopCameraStreaming();
    if (storageFullReported) return;
    storageFullReported = true;
    emit errorMessageInvoked(QStringLiteral("Storage space is full. Remove old records from the database."));
}

void Backend::OnStorageFull(std::uint64_t episode, qint64 refusedAt) {
    if (!databaseAutoRemoveEnabled) {
        if (cameras[0]->GetIsStreaming()) {
            // The run ends with its last stored result.
            StopStreamingRun(true);
            emit errorMessageInvoked(QStringLiteral("Storage space is full. Remove old records from the database."));
        }
        return;
    }
    if (episode == storageFullEpisode) {
        // One removal per episode. A result refused after it ended shows that
        // it freed too little: nothing more goes, streaming stops.
        if (refusedAt > storageFullRemovalEnded) StopStreamingForFullStore();
        return;
    }
    storageFullEpisode = episode;
    storageFullReported = false;
    // The oldest closed run; an open run (end 0, before its start) never goes.
    const QString pattern = QString::fromLatin1(kRunPattern);
    const int runs = static_cast<int>(std::min(databaseStartTimeList.size(), databaseEndTimeList.size()));
    for (int i = 0; i < runs; ++i) {
        const QDateTime start = QDateTime::fromString(databaseStartTimeList[i], pattern);
        const QDateTime end = QDateTime::fromString(databaseEndTimeList[i], pattern);
        if (start < end) {
            RemoveHistory(start, end);
            storageFullRemovalEnded = QDateTime::currentMSecsSinceEpoch();
            return;
        }
    }
    // Nothing older can go: the rows recorded so far stay.
    StopStreamingForFullStore();
    storageFullRemovalEnded = QDateTime::currentMSecsSinceEpoch();
}
