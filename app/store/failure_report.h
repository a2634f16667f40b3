// The log lines of a run of failed inserts: a failure's text in full the
// first time, the same failure repeated as a count at most once a period
// (a minute in the store), and once that rows are stored again; so that a
// store that refuses every result (a read-only folder), or every other one
// (a disk with almost no room), does not write a line per result.
//
// Threads: one at a time (the store calls it with its mutex held). The time
// is the caller's, so that a test can step it.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>

namespace BeamDataContainer {

class FailureReport {
public:
    using Clock = std::chrono::steady_clock;

    explicit FailureReport(Clock::duration period) : period_(period) {}

    // The lines to log for a failure with `text` at `now` (none while it is
    // only counted).
    QStringList Failed(const QString& text, Clock::time_point now);
    // The lines to log for a result stored at `now`.
    QStringList Stored(Clock::time_point now);
    // The store moved to another file: its first failure is told in full,
    // even one with the text told last.
    void NewFile() { new_file_ = true; }

private:
    QString CountLine(Clock::time_point now) const;

    Clock::duration period_;
    QString told_;  // the failure told last; empty when none is followed
    Clock::time_point told_at_{};
    std::uint64_t untold_ = 0;  // its repeats since told_at_
    bool stored_told_ = false;  // a store after it was told
    bool new_file_ = false;
};

}  // namespace BeamDataContainer
