// The lines of a store whose file cannot be opened: every statement then fails
// for that one cause, which the failed open tells once; each failure that
// follows from it is told the first time only, until the store opens again or
// its open fails for another cause. So that a start-up over a read-only data
// folder says each thing once, not once a caller.
//
// Threads: one at a time (the store calls it with its mutex held).
#pragma once

#include <QSet>
#include <QString>

namespace BeamDataContainer {

class ClosedStoreNotes {
public:
    // Whether the open failure `cause` is to be told: true when it is another
    // than the one told last (the notes of the last one are dropped).
    bool NewCause(const QString& cause);
    // Whether the failure `line`, which follows from the cause, is told: the
    // first time only.
    bool FirstTime(const QString& line);
    // The store is open: its next failures are told afresh.
    void Opened();

private:
    QString cause_;       // the open failure told last; empty while open
    QSet<QString> told_;  // the failures told since then
};

}  // namespace BeamDataContainer
