#pragma once
// Log viewing in the main window: helpers and settings of the TForm1 methods in LogView.cpp
// (opening, selecting a record, replay, keys, drops, a log named on the command line).

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

class QMimeData;

namespace spectr {

// The file of a drag and drop that the window takes: exactly one local file whose name ends
// in ".vy2" (any letter case).
std::optional<QString> DroppedLogFile(const QMimeData* mime);
// Every file of a drop that the window takes: one or more local files, each named ".vy2"
// (any letter case); empty when any of the drop is something else.
QStringList DroppedLogFiles(const QMimeData* mime);

// Why `path` cannot be a log file although it exists: a named pipe, a device or a socket has
// no records to load, and opening a pipe for reading would wait for a writer. Told from the
// file's type alone, without opening it; nothing for a regular file, a folder or a missing path
// (the load reports those).
std::optional<QString> NotAFileReason(const QString& path);

// The slider's page step for a file of `count` records: about a hundredth of the file, at
// least 10, so that Page Up/Down cross a long recording in a hundred presses.
int TrackBarPageStep(std::size_t count);

} // namespace spectr
