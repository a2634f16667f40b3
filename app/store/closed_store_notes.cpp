/*
 * Decides whether a failure is told or is a repeat: a changed cause empties the set of told lines,
 * which can then be told again.
 */
#include "app/store/closed_store_notes.h"

namespace BeamDataContainer {

bool ClosedStoreNotes::NewCause(const QString& cause) {
    if (cause == cause_) return false;
    cause_ = cause;
    told_.clear();
    return true;
}

bool ClosedStoreNotes::FirstTime(const QString& line) {
    if (told_.contains(line)) return false;
    told_.insert(line);
    return true;
}

void ClosedStoreNotes::Opened() {
    cause_.clear();
    told_.clear();
}

}  // namespace BeamDataContainer
