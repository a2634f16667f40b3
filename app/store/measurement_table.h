// The schema of the run database as data: the 33 columns of a measurement
// table in statement order, the two run tables, and the SQL built from them.
// Every table name reaches SQL as a quoted identifier and every value as a
// bound parameter.
#pragma once

#include <array>
#include <memory>

#include <QString>
#include <QVariant>

#include "app/analysis/value_index.h"

class QSqlQuery;

namespace mirstad_sdk {
struct MetaImage;
}

namespace measurement_table {

// How a column takes its value from a result.
enum class Source {
    kTime,     // the capture time (INTEGER PRIMARY KEY AUTOINCREMENT)
    kMetric,   // metric `index`
    kPairMax,  // the larger of metrics `index` and `index` + 1
    kPairMin,  // the smaller of metrics `index` - 1 and `index`
};

struct Column {
    const char* name;
    Source source;
    int index;  // DataIndex, unused for kTime
};

constexpr int kColumnCount = 1 + mirstad_sdk::VALUE_COUNT;
// In the order of the creation and insert statements (not the metric order).
extern const std::array<Column, kColumnCount> kColumns;

// The measurement table of a run file (the one a saved copy must have).
inline constexpr const char kMainTable[] = "main";
inline constexpr const char kStreamingTimeTable[] = "streaming_time";
inline constexpr const char kEventTable[] = "event";

// `name` as an SQL identifier in double quotes, embedded quotes doubled.
QString QuoteIdentifier(const QString& name);

QString CreateMeasurementTableSql(const QString& table);
QString CreateStreamingTimeTableSql();
QString CreateEventTableSql();
// "INSERT INTO <table> (time, ..., edge_steepness) VALUES (:time, ...);"
QString InsertSql(const QString& table);

// A metric value as it is bound: NaN becomes NULL.
QVariant BoundDouble(double value);
// A stored value as read back: NULL (or anything not a number) becomes NaN.
double ReadDouble(const QVariant& value);

// The value a column stores for a result (after the model ordered the pairs,
// the pair columns still take max and min; an undecided comparison, a NaN,
// gives both the pair's first metric).
double ColumnValue(const Column& column, const mirstad_sdk::MetaImage& data);

// Binds the 33 named values of one row on a prepared InsertSql statement.
void BindRow(QSqlQuery& query, const mirstad_sdk::MetaImage& data);

}  // namespace measurement_table
