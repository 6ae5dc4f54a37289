#pragma once
// One pass over a range of a log for its overview, toolkit-free: spectra into a max-per-column
// spectrogram, the parameter records' flow, amplitude and frequency % into trend bands, the
// columns where polling stopped (gaps) and each column's time. Reads whole blocks of records at
// their offsets through one fixed buffer, so memory follows the number of columns, never the
// file's size. Runs on a worker thread; a window reads the result under the lock while it fills in.

#include "display/Overview.h"
#include "logfiles/LogStream.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace spectr {

class OverviewScan {
public:
    // Two poll requests a second make a record every half second at most; a pause of more than
    // `gapSeconds` between records is a gap.
    static constexpr double kGapSeconds = 10.0;
    static constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

    // Each parameter record is decoded with the clock of the meter named in it; `clockFreq` is
    // the clock for a meter outside the table (0: the clock a meter has before identification).
    OverviewScan(std::size_t columns, std::int32_t clockFreq) : data_(columns), clockFreq_(clockFreq) {}

    // The pass over `count` records from `first` (fewer when the file holds fewer); false with
    // error() set when the file cannot be read. `maxFreq` is the frequency known before the
    // range (a parameter record before it may have set it). Stops early, returning true, when
    // cancel() is called.
    bool Run(const std::filesystem::path& path, std::uint64_t first = 0, std::uint64_t count = kToTheEnd,
             double maxFreq = 0);
    // The same over several files read as one log (LogStream::OpenSet of the members as given).
    bool Run(const std::vector<std::filesystem::path>& members, std::uint64_t first = 0,
             std::uint64_t count = kToTheEnd, double maxFreq = 0);
    void cancel() { cancelled_ = true; }

    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return total_; }
    bool finished() const { return finished_; }
    const std::string& error() const { return error_; }

    // The result so far, to be read while holding lock().
    std::mutex& lock() { return mutex_; }
    const OverviewData& data() const { return data_; }
    // Counts the changes of data(): a picture drawn from it at the same count is still right.
    // Read while holding lock().
    std::uint64_t changes() const { return changes_; }

private:
    OverviewData data_;
    std::int32_t clockFreq_;
    std::mutex mutex_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::uint64_t changes_ = 0; // under mutex_
    std::string error_;
};

// The first of the log's `count` records whose time is at or after OLE date `t` (`after`: later
// than t), count when none is; times within half a millisecond of t count as t, since a record
// keeps its time to the millisecond. Found by bisection: a recording's times ascend. Nothing,
// with the stream's error set, when a read fails.
std::optional<std::uint64_t> FirstRecordFrom(LogStream& log, std::uint64_t count, double t, bool after = false);

} // namespace spectr
