#pragma once
// Log viewing in the main window: helpers and settings of the TForm1 methods in LogView.cpp
// (opening, selecting a record, replay, keys, drops, a log named on the command line).

#include <QString>

#include <cstddef>
#include <optional>

class QMimeData;

namespace spectr {

// Bytes read per piece when a log file is opened for viewing (every piece reports progress).
// Tests shrink it so that a small file takes several pieces.
extern std::size_t LoadPieceBytes;

// The file of a drag and drop that the window takes: exactly one local file whose name ends
// in ".vy2" (any letter case).
std::optional<QString> DroppedLogFile(const QMimeData* mime);

// The slider's page step for a file of `count` records: about a hundredth of the file, at
// least 10, so that Page Up/Down cross a long recording in a hundred presses.
int TrackBarPageStep(std::size_t count);

} // namespace spectr
