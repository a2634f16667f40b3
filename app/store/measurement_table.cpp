#include "app/store/measurement_table.h"

#include <cmath>
#include <limits>

#include <QSqlQuery>
#include <QStringList>

#include "app/store/beam_data_model.h"
#include "app/analysis/meta_image.h"

namespace measurement_table {

using M = mirstad_sdk::BeamDataModel;

const std::array<Column, kColumnCount> kColumns = {{
    {"time", Source::kTime, -1},
    {"clip_level", Source::kMetric, M::INDEX_CLIP_LEVEL},
    {"ip_x", Source::kMetric, M::INDEX_TARGET_POSITION_X},
    {"ip_y", Source::kMetric, M::INDEX_TARGET_POSITION_Y},
    {"centroid_x", Source::kMetric, M::INDEX_CENTROID_X},
    {"centroid_y", Source::kMetric, M::INDEX_CENTROID_Y},
    {"error_x", Source::kMetric, M::INDEX_ERROR_X},
    {"error_y", Source::kMetric, M::INDEX_ERROR_Y},
    {"diameter", Source::kMetric, M::INDEX_DIAMETER},
    {"d4sig_major_axis", Source::kPairMax, M::INDEX_D4SIG_MAJOR},
    {"d4sig_minor_axis", Source::kPairMin, M::INDEX_D4SIG_MINOR},
    {"ellipse", Source::kMetric, M::INDEX_ELLIPSE},
    {"eccentricity", Source::kMetric, M::INDEX_ECCENTRICITY},
    {"fwhm_major_axis", Source::kPairMax, M::INDEX_FWHM_MAJOR},
    {"fwhm_minor_axis", Source::kPairMin, M::INDEX_FWHM_MINOR},
    {"e2_major_axis", Source::kPairMax, M::INDEX_1E2_MAJOR},
    {"e2_minor_axis", Source::kPairMin, M::INDEX_1E2_MINOR},
    {"power", Source::kMetric, M::INDEX_POWER},
    {"max_power_density", Source::kMetric, M::INDEX_MAX_POWER_DENSITY},
    {"clip_level_irradiation_area", Source::kMetric, M::INDEX_CLIP_LEVEL_IRRADIATION_AREA},
    {"clip_level_average_power_density", Source::kMetric, M::INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY},
    {"flatness", Source::kMetric, M::INDEX_FLATNESS},
    {"beam_uniformity", Source::kMetric, M::INDEX_UNIFORMITY},
    {"plateau_uniformity", Source::kMetric, M::INDEX_PLATEAU_UNIFORMITY},
    {"ellipticity", Source::kMetric, M::INDEX_ELLIPTICITY},
    {"cross_sectional_area", Source::kMetric, M::INDEX_CROSS_SECTIONAL_AREA},
    {"peak", Source::kMetric, M::INDEX_PEAK},
    {"peak_count", Source::kMetric, M::INDEX_PEAK_COUNT},
    {"peak_x", Source::kMetric, M::INDEX_PEAK_X},
    {"peak_y", Source::kMetric, M::INDEX_PEAK_Y},
    {"peak_error_x", Source::kMetric, M::INDEX_PEAK_ERROR_X},
    {"peak_error_y", Source::kMetric, M::INDEX_PEAK_ERROR_Y},
    {"edge_steepness", Source::kMetric, M::INDEX_EDGE_STEEPNESS},
}};

QString QuoteIdentifier(const QString& name) {
  QString quoted = name;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CreateMeasurementTableSql(const QString& table) {
  QStringList columns;
  for (const Column& c : kColumns) {
    columns << QString::fromLatin1(c.name) +
                   (c.source == Source::kTime ? QLatin1String(" INTEGER PRIMARY KEY AUTOINCREMENT")
                                              : QLatin1String(" REAL"));
  }
  return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(table) + QLatin1String(" (") +
         columns.join(QLatin1String(", ")) + QLatin1String(");");
}

QString CreateStreamingTimeTableSql() {
  return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(QLatin1String(kStreamingTimeTable)) +
         QLatin1String(" (id INTEGER PRIMARY KEY AUTOINCREMENT, start_time INTEGER, end_time INTEGER, "
                       "count INTEGER);");
}

QString CreateEventTableSql() {
  return QLatin1String("CREATE TABLE IF NOT EXISTS ") + QuoteIdentifier(QLatin1String(kEventTable)) +
         QLatin1String(" (time INTEGER);");
}

QString InsertSql(const QString& table) {
  QStringList names;
  QStringList binds;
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
      const int first = column.source == Source::kPairMax ? column.index : column.index - 1;
      const double a = data.data[first];
      const double b = data.data[first + 1];
      if (std::isnan(a) || std::isnan(b)) return a;
      if (column.source == Source::kPairMax) return a > b ? a : b;
      return a < b ? a : b;
    }
  }
  return 0.0;
}

void BindRow(QSqlQuery& query, const mirstad_sdk::MetaImage& data) {
  for (const Column& c : kColumns) {
    const QString bind = QLatin1Char(':') + QString::fromLatin1(c.name);
    if (c.source == Source::kTime) {
      query.bindValue(bind, QVariant(static_cast<qlonglong>(data.time)));
    } else {
      query.bindValue(bind, BoundDouble(ColumnValue(c, data)));
    }
  }
}

}  // namespace measurement_table
