#include "app/store/store_size.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

#include "app/store/beam_data_container.h"
#include "app/store/measurement_table.h"

namespace BeamDataContainer {
namespace {

// The first value of a one-row PRAGMA on the locked query; empty without a row.
std::optional<std::uint64_t> PragmaValue(const LockedQuery& locked, const char* pragma) {
    QSqlQuery& query = locked.query();
    if (!query.exec(QLatin1String(pragma)) || !query.next()) {
        query.finish();
        return std::nullopt;
    }
    // Read before finish(), which discards the row.
    const std::uint64_t value = query.value(0).toULongLong();
    query.finish();
    return value;
}

// The sort direction picks the end of the span, and LIMIT 1 fetches just that row. Without a row
// the default-constructed, invalid time is returned.
QDateTime RecordedTime(bool newest) {
    QDateTime time;
    if (!IsInitialised()) return time;
    LockedQuery locked = LockQuery();
    QSqlQuery& query = locked.query();
    const QString sql =
        QLatin1String("SELECT time FROM ") + measurement_table::QuoteIdentifier(QStringLiteral("main")) +
        (newest ? QLatin1String(" ORDER BY time DESC LIMIT 1") : QLatin1String(" ORDER BY time LIMIT 1"));
    if (query.exec(sql) && query.next()) {
        time = QDateTime::fromMSecsSinceEpoch(query.value(QStringLiteral("time")).toLongLong());
    }
    query.finish();
    return time;
}

}  // namespace

qint64 FolderFileBytes(const QString& folder) {
    qint64 total = 0;
    // Symbolic links are left out, so a linked file adds nothing to the total.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

double GetDatabaseCurrentBytes() {
    // The inner block ends the lock before the folder walk, which can be slow and would otherwise
    // hold up other store users.
    std::uint64_t pages = 0;
    {
        const LockedQuery locked = LockQuery();
        const auto count = PragmaValue(locked, "PRAGMA page_count");
        if (!count) return 0.0;
        pages = *count;
    }
    const qint64 event_bytes = FolderFileBytes(DataFolder() + QStringLiteral("/events"));
    return static_cast<double>(pages) * kPageBytes + static_cast<double>(event_bytes);
}

double GetDatabaseFilledSizeRatio() {
    const LockedQuery locked = LockQuery();
    const auto limit = PragmaValue(locked, "PRAGMA max_page_count");
    if (!limit) return 0.0;
    // Read under the same lock as the limit, so both figures describe the same open connection.
    // 256 pages of 1024 give 0.25.
    const auto pages = PragmaValue(locked, "PRAGMA page_count");
    if (!pages) return 0.0;
    return static_cast<double>(*pages) / static_cast<double>(*limit);
}

double GetDatabaseMaximumSizeBytes() {
    const LockedQuery locked = LockQuery();
    const auto limit = PragmaValue(locked, "PRAGMA max_page_count");
    return limit ? static_cast<double>(*limit) * kPageBytes : 0.0;
}

bool SetDatabaseMaximumSizeBytes(double bytes) {
    // Truncated toward zero; a negative or not-a-number figure asks for 0 pages.
    // SQLite reads the figure as a signed 64-bit number: larger ones are capped.
    constexpr double kMostPages = 9.0e18;
    const double whole = std::trunc(bytes / kPageBytes);
    // The comparison comes before the cast because converting a negative or NaN double to an
    // unsigned integer is undefined. 10000 bytes make 2.44, so 2 pages.
    const std::uint64_t pages = whole > 0.0 ? static_cast<std::uint64_t>(std::min(whole, kMostPages)) : 0;
    const LockedQuery locked = LockQuery();
    QSqlQuery& query = locked.query();
    const bool ok = query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    query.finish();
    return ok;
}

QDateTime GetFirstRecordedTime() { return RecordedTime(false); }

QDateTime GetLastRecordedTime() { return RecordedTime(true); }

}  // namespace BeamDataContainer
