/*
 * Places the columns at compile time from one macro list and derives the create statement, the
 * insert statement and the row binding from that array, so the three agree on names and order. On
 * the way in, BindRow asks ColumnValue for each metric column's value and sends it through
 * BoundDouble, which stores NaN as NULL; ReadDouble turns NULL back into NaN.
 */
#include "app/store/measurement_table.h"

#include <cmath>
#include <limits>

#include <QSqlQuery>
#include <QStringList>

#include "app/analysis/meta_image.h"
#include "app/analysis/value_index.h"

namespace measurement_table {

namespace {

// The columns in statement order, placed from the one list of values.
constexpr std::array<Column, kColumnCount> PlaceColumns() {
    // Value-initialised, so a place that no list entry fills keeps a null name and fails the
    // static_assert below.
    std::array<Column, kColumnCount> columns{};
    columns[0] = {"time", Source::kTime, -1};
// Each entry carries its own place, so reordering the list doesn't move a column in the
// statements.
#define HALOMETER_PLACE_COLUMN(value, index, column, place, source, printed) \
    columns[place] = {column, Source::k##source, mirstad_sdk::value};
    HALOMETER_VALUES(HALOMETER_PLACE_COLUMN)
#undef HALOMETER_PLACE_COLUMN
    return columns;
}

// Every place holds exactly one column, and a pair's minor column follows the
// metric of its major one (kPairMin reads `index` - 1).
constexpr bool PlacesAreComplete(const std::array<Column, kColumnCount>& columns) {
    int metrics_seen[kColumnCount] = {};
    for (const Column& c : columns) {
        if (c.name == nullptr) return false;
        if (c.source == Source::kTime) continue;
        // The range tests come before the count, so metrics_seen isn't indexed out of bounds; an
        // index used a second time fails.
        if (c.index < 0 || c.index >= mirstad_sdk::VALUE_COUNT || metrics_seen[c.index]++ > 0) return false;
        // A kPairMax column also reads the metric after its own, so it can't sit on the last
        // index; likewise kPairMin can't sit on index 0.
        if (c.source == Source::kPairMax && c.index + 1 >= mirstad_sdk::VALUE_COUNT) return false;
        if (c.source == Source::kPairMin && c.index == 0) return false;
    }
    return true;
}

constexpr std::array<Column, kColumnCount> kPlacedColumns = PlaceColumns();
static_assert(PlacesAreComplete(kPlacedColumns));

}  // namespace

// The static_assert needs a constexpr array, while other files need the extern one from the
// header; this hands them the checked contents.
const std::array<Column, kColumnCount> kColumns = kPlacedColumns;

QString QuoteIdentifier(const QString& name) {
    QString quoted = name;
    // The name a"b becomes "a""b", which SQL reads as one identifier containing a single quote
    // mark.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CreateMeasurementTableSql(const QString& table) {
    QStringList columns;
    for (const Column& c : kColumns) {
        // INTEGER PRIMARY KEY makes time the table's rowid, so a second row with the same time is
        // refused.
        columns << QString::fromLatin1(c.name) + (c.source == Source::kTime
                                                      ? QLatin1String(" INTEGER PRIMARY KEY AUTOINCREMENT")
                                                      : QLatin1String(" REAL"));
    }
    return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(table) + QLatin1String(" (") +
           columns.join(QLatin1String(", ")) + QLatin1String(");");
}

QString CreateStreamingTimeTableSql() {
    return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(QLatin1String(kStreamingTimeTable)) +
           QLatin1String(
               " (id INTEGER PRIMARY KEY AUTOINCREMENT, start_time INTEGER, end_time INTEGER, "
               "count INTEGER);");
}

QString CreateEventTableSql() {
    return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(QLatin1String(kEventTable)) +
           QLatin1String(" (time INTEGER);");
}

QString InsertSql(const QString& table) {
    QStringList names;
    QStringList binds;
    // Names and placeholders grow in the same pass, so the nth placeholder belongs to the nth
    // column; BindRow relies on this.
    for (const Column& c : kColumns) {
        names << QString::fromLatin1(c.name);
        binds << QLatin1Char(':') + QString::fromLatin1(c.name);
    }
    return QLatin1String("INSERT INTO ") + QuoteIdentifier(table) + QLatin1String(" (") +
           names.join(QLatin1String(", ")) + QLatin1String(") VALUES (") + binds.join(QLatin1String(", ")) +
           QLatin1String(");");
}

QVariant BoundDouble(double value) {
    if (std::isnan(value)) return QVariant(QVariant::Double);  // NULL
    return QVariant(value);
}

double ReadDouble(const QVariant& value) {
    if (value.isNull()) return std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : std::numeric_limits<double>::quiet_NaN();
}

double ColumnValue(const Column& column, const mirstad_sdk::MetaImage& data) {
    switch (column.source) {
        case Source::kTime:
            return static_cast<double>(data.time);
        case Source::kMetric:
            return data.data[column.index];
        case Source::kPairMax:
        case Source::kPairMin: {
            // Both halves of a pair arrive at the same first metric: kPairMax at index 4 and
            // kPairMin at index 5 both give 4.
            const int first = column.source == Source::kPairMax ? column.index : column.index - 1;
            const double a = data.data[first];
            const double b = data.data[first + 1];
            // Metrics 3 and 5 give max 5 and min 3. If the second is NaN both columns get 3; if
            // the first is NaN both get NaN.
            if (std::isnan(a) || std::isnan(b)) return a;
            if (column.source == Source::kPairMax) return a > b ? a : b;
            return a < b ? a : b;
        }
    }
    return 0.0;
}

void BindRow(QSqlQuery& query, const mirstad_sdk::MetaImage& data) {
    // By position: the placeholders of InsertSql stand in kColumns order.
    for (int place = 0; place < kColumnCount; ++place) {
        const Column& c = kColumns[place];
        if (c.source == Source::kTime) {
            // Bound as a 64-bit integer instead of through ColumnValue, whose double is exact only
            // up to 2^53.
            query.bindValue(place, QVariant(static_cast<qlonglong>(data.time)));
        } else {
            query.bindValue(place, BoundDouble(ColumnValue(c, data)));
        }
    }
}

}  // namespace measurement_table
