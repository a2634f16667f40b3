#include "app/store/failure_report.h"

#include <utility>

namespace BeamDataContainer {

QString FailureReport::CountLine(Clock::time_point now) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - told_at_).count();
    return QStringLiteral("BeamDataContainer: %1 more results not stored in the last %2 s: %3")
        .arg(untold_)
        .arg(seconds)
        .arg(told_);
}

QStringList FailureReport::Failed(const QString& text, Clock::time_point now) {
    const bool new_file = std::exchange(new_file_, false);
    if (text == told_ && !new_file) {
        ++untold_;
        if (now - told_at_ < period_) return {};
        QStringList lines{CountLine(now)};
        untold_ = 0;
        told_at_ = now;
        stored_told_ = false;
        return lines;
    }
    // Another failure: told in full, with the count the one before leaves.
    QString line = text;
    if (untold_ > 0) line += QStringLiteral(" (before it %1 more not stored: %2)").arg(untold_).arg(told_);
    told_ = text;
    told_at_ = now;
    untold_ = 0;
    stored_told_ = false;
    return {line};
}

QStringList FailureReport::Stored(Clock::time_point now) {
    if (told_.isEmpty()) return {};
    QStringList lines;
    if (!stored_told_) {
        if (untold_ > 0)
            lines << QStringLiteral("BeamDataContainer: results stored again after %1 more not stored: %2")
                         .arg(untold_)
                         .arg(told_);
        stored_told_ = true;
        untold_ = 0;
    } else if (now - told_at_ >= period_) {
        // Failures between stored results are counted until the period ends;
        // a period without any ends the following of the failure.
        if (untold_ > 0) lines << CountLine(now);
        told_.clear();
        untold_ = 0;
    }
    return lines;
}

}  // namespace BeamDataContainer
