#pragma once
// `vy2 record` as a program: the session bus, Qt timers, the agent's start, the termination
// signals and the progress line around a Recorder.

#include "tools/vy2/Recorder.h"

#include <iosfwd>

namespace spectr::vy2 {

// Runs until the recording ends: 0 after a stop by signal or the end of the duration, 1 when
// it could not start or go on. Progress goes to `out` (updated in place on a terminal),
// problems to `err`.
int RunRecord(const RecordOptions& options, std::ostream& out, std::ostream& err);

} // namespace spectr::vy2
