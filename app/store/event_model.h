// The list of recorded events the user interface shows: the time of each
// event in view (ms since 1970) and the table that holds it, at the same index
// of two lists of equal length.
//
// Threads: Initialize and Clear run on the worker thread, Append and the
// property reads on the GUI thread. All four take the model's own mutex; a
// list is built first and swapped in under it, so a read never sees a list in
// the middle of a change. listChanged is emitted with no lock held (queued to
// QML when emitted on the worker thread).
#pragma once

#include <mutex>

#include <QList>
#include <QObject>
#include <QStringList>

class QSqlQuery;

class EventModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<qint64> list READ list NOTIFY listChanged)
    Q_PROPERTY(QStringList fieldList READ fieldList NOTIFY listChanged)

public:
    explicit EventModel(QObject* parent = nullptr);

    QList<qint64> list() const;
    QStringList fieldList() const;

    // Replaces both lists with the events of `tables` whose time lies in
    // [start_ms, end_ms], merged in ascending time; emits listChanged once.
    // `query` is the store's shared query, whose lock the caller holds. A table
    // that cannot be read contributes nothing.
    void Initialize(QSqlQuery& query, const QStringList& tables, qint64 start_ms, qint64 end_ms);
    // Adds one event at the end (no re-sorting) and emits listChanged.
    void Append(qint64 time_ms, const QString& table);
    // Empties both lists and emits listChanged; nothing when already empty.
    void Clear();

signals:
    void listChanged();

private:
    mutable std::mutex mutex_;
    QList<qint64> times_;  // guarded by mutex_
    QStringList tables_;   // guarded by mutex_
};
