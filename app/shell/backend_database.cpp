// The database window's file slots: a copy of the run's file, loading a
// checked file in its place, and a range exported as CSV, each on the worker.
#include <QDebug>

#include "app/shell/backend.h"
#include "app/store/csv_export.h"
#include "app/store/store_files.h"
#include "app/store/store_task_result.h"

// Runs the three file operations and reports them to the window through signals. Each one emits a
// busy text, calls BeamDataContainer on the worker and passes the TaskResult to FinishFileTask,
// which opens a folder or shows an error and then ends the busy state. An export of an empty range
// skips that path and emits its own closing signals.
void Backend::FinishFileTask(const BeamDataContainer::TaskResult& result) {
    if (result.success) {
        if (!result.folder_to_open.isEmpty()) emit openExternalUrl(result.folder_to_open);
    } else if (!result.error_message.isEmpty()) {
        emit errorMessageInvoked(result.error_message);
    }
    emit endBusyWork(result.success, QStringLiteral("Done"));
}

void Backend::CopyDatabaseFileAs(QUrl full_path) {
    qInfo().noquote() << "Copy database file as" << full_path.toString(QUrl::PreferLocalFile);
    RunOnWorker([this, full_path] {
        emit startBusyWork(QStringLiteral("Copy database file..."));
        FinishFileTask(BeamDataContainer::CopyDatabaseFileAs(full_path));
    });
}

void Backend::LoadDatabaseFile(QUrl full_path) {
    qInfo().noquote() << "Load database file from" << full_path.toString(QUrl::PreferLocalFile);
    RunOnWorker([this, full_path] {
        // The check decides only whether the busy text appears. The load is called either way, and
        // its result alone decides what is reported.
        if (BeamDataContainer::ValidateFile(full_path)) emit startBusyWork(QStringLiteral("Copy database file..."));
        const BeamDataContainer::TaskResult result = BeamDataContainer::LoadDatabaseFile(full_path);
        if (result.success) RefreshDatabaseList();
        FinishFileTask(result);
    });
}

void Backend::ExportHistoryToCsv(QDateTime start, QDateTime end, QUrl full_path) {
    qInfo().noquote() << QStringLiteral("Export history between %1 and %2 to %3")
                             .arg(start.toString(Qt::ISODateWithMs), end.toString(Qt::ISODateWithMs),
                                  full_path.toString(QUrl::PreferLocalFile));
    // Emitted before the task is handed over, so the busy state shows even while the worker is
    // still occupied with an earlier task.
    emit startBusyWork(QStringLiteral("Export data to file..."));
    RunOnWorker([this, start, end, full_path] {
        if (start >= end) {
            // Nothing to write: the quiet success of an empty range.
            emit openExternalUrl(BeamDataContainer::FolderOf(full_path));
            emit endBusyWork(true, QStringLiteral("Done"));
            return;
        }
        BeamDataContainer::TaskResult result = BeamDataContainer::ExportHistoryToCsv(start, end, full_path);
        // Replaces whatever message the export returned, so that FinishFileTask names the target
        // file. With an empty message it would end the task without telling the operator anything.
        if (!result.success)
            result.error_message =
                QStringLiteral("Failed to export data to file: ") + BeamDataContainer::CsvFilePathOf(full_path);
        FinishFileTask(result);
    });
}
