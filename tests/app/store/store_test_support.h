// Helpers shared by the store and data model tests: results with chosen
// values, a capture of Qt log messages, and a store opened on a fresh file
// with the table "main".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/analysis/meta_image.h"
#include "support/qt_log_capture.h"

namespace tavric::testing {

using mirstad_sdk::BeamDataModel;
using mirstad_sdk::MetaImage;
using LogCapture = tavric::testing::QtLogCapture;

// A result at `time_ms` whose value i is `base` + i (so every column differs).
inline std::shared_ptr<MetaImage> MakeResult(std::int64_t time_ms, double base = 0.0) {
    auto r = std::make_shared<MetaImage>();
    r->time = time_ms;
    for (int i = 0; i < BeamDataModel::kDataCount; ++i) r->data[i] = base + i;
    return r;
}

inline std::shared_ptr<MetaImage> MakeValue(std::int64_t time_ms, int index, double value) {
    auto r = std::make_shared<MetaImage>();
    r->time = time_ms;
    r->data[index] = value;
    return r;
}

// What sqlite3 answers, read only, to `sql` on the file at `path` (its rows
// as text, columns joined by "|"); "ERROR ..." when it fails.
inline QString SqliteReadOnly(const QString& path, const QString& sql) {
    QProcess shell;
    shell.start("sqlite3", {"-readonly", path, sql});
    if (!shell.waitForFinished(30'000) || shell.exitCode() != 0) return "ERROR " + shell.readAllStandardError();
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

// Opens the store on a file of its own (named after the test) and makes the
// table "main"; drops it and closes the store afterwards, so that tests run
// one after another in one process see nothing of each other.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        file_name_ = QString::fromStdString(std::string(info->test_suite_name()) + "_" + info->name())
                         .replace(QLatin1Char('/'), QLatin1Char('_')) +
                     QStringLiteral(".sqlite");
        BeamDataContainer::Init(file_name_);
        ASSERT_TRUE(BeamDataContainer::CreateTable(QStringLiteral("main")));
        model_ = BeamDataContainer::GetDataModel(QStringLiteral("main"));
        ASSERT_NE(model_, nullptr);
        model_->SetTimeRange(BeamDataModel::TIMERANGE_ALL, 0, 0);
    }
    void TearDown() override {
        BeamDataContainer::DropTable(QStringLiteral("main"));
        for (const QString& t : extra_tables_) BeamDataContainer::DropTable(t);
        BeamDataContainer::Close();
        const QString path = BeamDataContainer::DatabaseFilePath();
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }

    // Runs one statement on the store's connection; the first column of every row.
    static QStringList Sql(const QString& statement) {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        QStringList out;
        if (!q->exec(statement)) return {QStringLiteral("ERROR")};
        while (q->next()) out << q->value(0).toString();
        q->finish();
        return out;
    }

    QString file_name_;
    QStringList extra_tables_;
    BeamDataModel* model_ = nullptr;
};

}  // namespace tavric::testing
