#pragma once
// Records of a log fed to the indicators, as vy2 verify, vy2 baseline and the window's check
// read them: the same records in the same order give the same figures.

#include "diagnosis/Indicators.h"

#include <atomic>
#include <cstdint>

namespace spectr {
class LogStream;
}

namespace spectr::report {

// Feeds records [first, end) of the open stream to `analysis`, reading on from where the stream
// stands. Stops early when `cancel` is set; counts the records read in `done`. False when the
// log cannot be read (the stream's error says why) or when cancelled.
bool FeedLogRange(diag::WindowAnalysis& analysis, LogStream& log, std::uint64_t first, std::uint64_t end,
                  const std::atomic<bool>* cancel = nullptr, std::atomic<std::uint64_t>* done = nullptr);

} // namespace spectr::report
