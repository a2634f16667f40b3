// A process that records results until it is killed: opens the store on the
// file named by its argument (in the data folder under XDG_DATA_HOME), opens
// a run in "streaming_time" as the program does when it starts streaming, and
// after every insert that reports kStored writes the result's time on a line
// of its own to standard output, unbuffered. The durability test kills it
// while it inserts and looks for every reported row in the file. The first
// insert that is not stored ends it with 6, after a line "refused <status>
// episode <n>" on standard error (the disk-full test fills its disk).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QSqlQuery>

#include "app/analysis/meta_image.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HalometerStoreInsertChild"));
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    BeamDataContainer::Init(QString::fromLocal8Bit(argv[1]));
    if (!BeamDataContainer::CreateTable(QStringLiteral("main"))) return 3;
    // The run the program opens as it starts streaming, left open by the kill.
    const std::int64_t first = 1'700'000'000'000;
    if (!BeamDataContainer::CreateRunTables()) return 3;
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        if (!locked->exec(QStringLiteral("INSERT INTO streaming_time (start_time, end_time, count) VALUES (%1, 0, 0)")
                              .arg(first)))
            return 3;
    }
    mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel(QStringLiteral("main"));
    if (model == nullptr) return 4;
    model->SetTimeRange(mirstad_sdk::BeamDataModel::TIMERANGE_ALL, 0, 0);

    // Bounded: ends by itself when nobody kills it.
    constexpr int kMaxRows = 200'000;
    for (int i = 0; i < kMaxRows; ++i) {
        auto r = std::make_shared<mirstad_sdk::MetaImage>();
        r->time = first + i;
        for (int k = 0; k < mirstad_sdk::BeamDataModel::kDataCount; ++k) r->data[k] = i + 0.125 * k;
        BeamDataContainer::InsertStatus status{};
        BeamDataContainer::Insert(r, QStringLiteral("main"), true, &status);
        if (status != BeamDataContainer::InsertStatus::kStored) {
            std::fprintf(stderr, "refused %d episode %llu\n", static_cast<int>(status),
                         static_cast<unsigned long long>(BeamDataContainer::StoreFullEpisode()));
            return 6;
        }
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(r->time));
        if (write(STDOUT_FILENO, line, static_cast<size_t>(n)) != n) return 5;
    }
    BeamDataContainer::Close();
    return 0;
}
