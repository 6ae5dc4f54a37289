#pragma once
// `vy2 record` as a program: the session bus, Qt timers, the agent's start, the termination
// signals and the progress line around a Recorder.

#include "tools/vy2/Recorder.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace spectr::publish {
struct PublishOptions;
}

namespace spectr::vy2 {

// The broker options of `vy2 record` and `vy2 publish`, as given (unset: not given).
struct BrokerArgs {
    std::optional<std::string> url, format, ca, passwordFile;
};

// Runs until the recording ends: 0 after a stop by signal or the end of the duration, 1 when
// it could not start or go on. Progress goes to `out` (updated in place on a terminal),
// problems to `err`. With `publish`, each record is published as it is written (where vy2 is
// built with libmosquitto).
int RunRecord(const RecordOptions& options, std::ostream& out, std::ostream& err,
              const publish::PublishOptions* publish = nullptr);

} // namespace spectr::vy2
