// What a database-file task (copy, load, export) tells its caller: whether it
// succeeded, the message to show the operator on failure, and the folder to
// open on success (empty when there is none to open).
#pragma once

#include <QString>
#include <QUrl>

namespace BeamDataContainer {

struct TaskResult {
    bool success = false;
    QString error_message;
    QUrl folder_to_open;
};

// The local path of a file chosen in a file dialog: the local file of a
// "file:" URL (percent-decoded, leading "/" kept), the URL's text otherwise.
QString LocalPathOf(const QUrl& url);
// The URL less its file name: the folder that holds the chosen file.
QUrl FolderOf(const QUrl& url);

}  // namespace BeamDataContainer
