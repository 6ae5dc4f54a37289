#pragma once
// One pass over a log for its overview, toolkit-free: spectra into a max-per-column
// spectrogram, the parameter records' flow, amplitude and frequency % into trend bands, and the
// columns where polling stopped (gaps). Reads through LogStream's fixed buffer, so memory
// follows the number of columns, never the file's size. Runs on a worker thread; the window
// reads the result under the lock while it fills in.

#include "display/Overview.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace spectr {

struct OverviewData {
    explicit OverviewData(std::size_t columns = 0)
        : spectrogram(columns), flow(columns), amplitude(columns), freqPercent(columns) {}
    std::uint64_t total = 0; // records the columns stand for (the count when the pass started)
    Spectrogram spectrogram;
    TrendBands flow, amplitude, freqPercent;
    std::vector<std::size_t> gapColumns; // the column after which the meter did not answer
    double firstTime = 0, lastTime = 0;  // OLE dates of the first and last record read
};

class OverviewScan {
public:
    // Two poll requests a second make a record every half second at most; a pause of more than
    // `gapSeconds` between records is a gap.
    static constexpr double kGapSeconds = 10.0;

    OverviewScan(std::size_t columns, std::int32_t clockFreq)
        : data_(columns), clockFreq_(clockFreq) {}

    // The pass; false with error() set when the file cannot be read. Stops early, returning
    // true, when cancel() is called.
    bool Run(const std::filesystem::path& path);
    void cancel() { cancelled_ = true; }

    std::uint64_t done() const { return done_; }
    std::uint64_t total() const { return total_; }
    bool finished() const { return finished_; }
    const std::string& error() const { return error_; }

    // The result so far, to be read while holding lock().
    std::mutex& lock() { return mutex_; }
    const OverviewData& data() const { return data_; }

private:
    OverviewData data_;
    std::int32_t clockFreq_;
    std::mutex mutex_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::string error_;
};

} // namespace spectr
