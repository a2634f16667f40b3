// Inserts per second into "main", all files in one folder of the store's
// file system:
//   BM_SqlitePerRowCommit  the reference: the same 33 columns through
//                          sqlite3_bind_* on one prepared statement, one commit
//                          per row, WAL with synchronous=NORMAL;
//   BM_StoreInsert         BeamDataContainer::Insert of full profiler results
//                          (model append, 33 binds, one execution and commit
//                          per result), as on the camera thread; its counter
//                          ratio_to_per_row is its rate over the reference's,
//                          measured just before in the same run;
//   BM_QtPreparedInTransaction  the same rows through one prepared QSqlQuery
//                          inside one transaction;
//   BM_SqlitePreparedInTransaction  the same rows through sqlite3_bind_* on one
//                          prepared statement inside one transaction.
// Run by hand: bin/store_insert_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <opencv2/core.hpp>

#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/store/measurement_table.h"
#include "app/analysis/meta_image.h"

namespace {

using mirstad_sdk::MetaImage;

// Points at main's QTemporaryDir, set there before a benchmark runs. The files go with that folder
// when main returns.
QTemporaryDir* g_folder = nullptr;
// The result that NextRow copies. NextRow dereferences it without a check, so main must fill it
// before it runs the benchmarks.
std::shared_ptr<MetaImage> g_template;
// Goes up by one per row and is not reset between benchmarks, so no two rows of a run share a
// time, even when the library calls a function again with more iterations.
std::int64_t g_next_time = 1'700'000'000'000;
// Zero means the reference has not run, for example when a filter leaves it out. Each call
// overwrites the value, so the last one stays.
double g_per_row_rate = 0.0;  // rows/s of BM_SqlitePerRowCommit in this run

using SteadyClock = std::chrono::steady_clock;

// 5000 items in 2 s give 2500. An elapsed time of zero gives 0 instead of a division by zero.
double RatePerSecond(std::int64_t items, SteadyClock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0.0 ? static_cast<double>(items) / seconds : 0.0;
}

// Binds one row's 33 values by position, in column order.
void BindSqliteRow(sqlite3_stmt* stmt, const MetaImage& row) {
    // SQLite numbers parameters from 1, hence c + 1 below: column 0 goes to parameter 1.
    for (int c = 0; c < measurement_table::kColumnCount; ++c) {
        const auto& column = measurement_table::kColumns[c];
        if (column.source == measurement_table::Source::kTime) {
            sqlite3_bind_int64(stmt, c + 1, row.time);
        } else {
            const double v = measurement_table::ColumnValue(column, row);
            if (std::isnan(v)) {
                // The parameter has to be set even without a value: sqlite3_reset keeps bindings,
                // so skipping it would store the value of the row before.
                sqlite3_bind_null(stmt, c + 1);
            } else {
                sqlite3_bind_double(stmt, c + 1, v);
            }
        }
    }
}

// One real result of the profiler: a 640 x 480 8-bit Gaussian beam.
std::shared_ptr<MetaImage> ProfilerResult() {
    cv::Mat frame(480, 640, CV_8UC1);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double dx = (x - 300) / 40.0;
            const double dy = (y - 250) / 25.0;
            // The peak of 230 stays below 255, so the beam does not saturate. At x = 340, y = 250,
            // dx is 1 and dy is 0: 230 * exp(-0.5) = 139.5, stored as 140.
            frame.at<uchar>(y, x) = cv::saturate_cast<uchar>(230.0 * std::exp(-0.5 * (dx * dx + dy * dy)));
        }
    }
    mirstad_sdk::BeamImageProfiler profiler;
    // main calls this before a benchmark has initialised the store, so the profiler must not
    // record here.
    profiler.recordingEnabled = false;
    profiler.SetRawImage(frame);
    // A copy of its own, as the profiler ends with this function.
    return std::make_shared<MetaImage>(*profiler.GetRecentMetaImage());
}

// Makes a new object for each row, since Insert is handed the pointer itself and a reused object
// would change its time under whoever still holds it. The copy is made inside the timed loops of
// all the benchmarks here, so it weighs on each alike.
std::shared_ptr<MetaImage> NextRow() {
    auto r = std::make_shared<MetaImage>(*g_template);
    r->time = g_next_time++;
    return r;
}

void BM_SqlitePerRowCommit(benchmark::State& state) {
    sqlite3* db = nullptr;
    const QByteArray path = QDir(g_folder->path()).filePath(QStringLiteral("bench_per_row.sqlite")).toUtf8();
    sqlite3_open(path.constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // In WAL mode NORMAL syncs at checkpoints and not at each commit, so a row's commit does not
    // wait for a flush of its own.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, measurement_table::CreateMeasurementTableSql(QStringLiteral("main")).toUtf8().constData(), nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, measurement_table::InsertSql(QStringLiteral("main")).toUtf8().constData(), -1, &stmt,
                       nullptr);
    // Taken after the setup, so that opening the file and preparing the statement stay out of the
    // rate.
    const auto begin = SteadyClock::now();
    for (auto _ : state) {
        BindSqliteRow(stmt, *NextRow());
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
        // Without the reset, SQLite refuses the next row's binds with SQLITE_MISUSE.
        sqlite3_reset(stmt);  // autocommit: each row is its own transaction
    }
    g_per_row_rate = RatePerSecond(state.iterations(), SteadyClock::now() - begin);
    state.SetItemsProcessed(state.iterations());
    // The statement goes first: sqlite3_close fails with SQLITE_BUSY while one is left.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
// Wall-clock time, because waiting for the disk does not show in CPU time. Benchmarks run in the
// order they are registered, so this one must stay above BM_StoreInsert, which reads its rate.
BENCHMARK(BM_SqlitePerRowCommit)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_StoreInsert(benchmark::State& state) {
    BeamDataContainer::Init(QStringLiteral("bench_store.sqlite"));
    BeamDataContainer::CreateTable(QStringLiteral("main"));
    mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(QStringLiteral("main"));
    model->SetTimeRange(mirstad_sdk::BeamDataModel::TIMERANGE_ALL, 0, 0);
    std::int64_t failed = 0;
    const auto begin = SteadyClock::now();
    for (auto _ : state) {
        // A failed insert is counted and the loop goes on, so the rate includes it; read the rate
        // together with the "failed" counter.
        if (!BeamDataContainer::Insert(NextRow(), QStringLiteral("main"), true)) ++failed;
    }
    const double rate = RatePerSecond(state.iterations(), SteadyClock::now() - begin);
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
    // 4000 rows/s here against 5000 for the reference give 0.8. The counter is left out when there
    // is no reference.
    if (g_per_row_rate > 0.0) state.counters["ratio_to_per_row"] = rate / g_per_row_rate;
    BeamDataContainer::DropTable(QStringLiteral("main"));
    BeamDataContainer::Close();
}
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_QtPreparedInTransaction(benchmark::State& state) {
    {
        // The inner block destroys the query and the database handle before removeDatabase, which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_qt"));
        db.setDatabaseName(QDir(g_folder->path()).filePath(QStringLiteral("bench_qt.sqlite")));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(measurement_table::CreateMeasurementTableSql(QStringLiteral("main")));
        // Begun after the journal mode is set, as SQLite cannot switch to WAL inside a
        // transaction. The commit follows the loop, so its cost is not in the measured time.
        db.transaction();
        q.prepare(measurement_table::InsertSql(QStringLiteral("main")));
        for (auto _ : state) {
            measurement_table::BindRow(q, *NextRow());
            if (!q.exec()) state.SkipWithError("insert failed");
        }
        db.commit();
        state.SetItemsProcessed(state.iterations());
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_qt"));
}
BENCHMARK(BM_QtPreparedInTransaction)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_SqlitePreparedInTransaction(benchmark::State& state) {
    sqlite3* db = nullptr;
    const QByteArray path = QDir(g_folder->path()).filePath(QStringLiteral("bench_c.sqlite")).toUtf8();
    sqlite3_open(path.constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, measurement_table::CreateMeasurementTableSql(QStringLiteral("main")).toUtf8().constData(), nullptr,
                 nullptr, nullptr);
    // Ends the autocommit that BM_SqlitePerRowCommit relies on: the rows below share one
    // transaction.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Positional parameters, in column order.
    QString sql = measurement_table::InsertSql(QStringLiteral("main"));
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr);
    for (auto _ : state) {
        BindSqliteRow(stmt, *NextRow());
        if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
        sqlite3_reset(stmt);
    }
    // Must come before the close, which would roll the open transaction back.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePreparedInTransaction)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    g_folder = &folder;
    // On Linux, QStandardPaths takes its data location from this variable and adds the application
    // name, so both are set before a benchmark initialises the store.
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HalometerStoreBench"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    g_template = ProfilerResult();
    // Removes the flags it knows from argv, so whatever the next check finds is a mistyped option
    // and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
