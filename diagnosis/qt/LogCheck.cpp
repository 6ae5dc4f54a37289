/*
 * FeedLogRange reads from wherever the stream stands up to `end`. Records before `first` are still
 * read and counted in `done`, but they are not added to the analysis. A read that yields no record
 * ends the loop, and the result is then given by the stream's error state.
 */
#include "diagnosis/qt/LogCheck.h"

#include "logfiles/LogStream.h"

namespace spectr::report {

bool FeedLogRange(diag::WindowAnalysis& analysis, LogStream& log, std::uint64_t first, std::uint64_t end,
                  const std::atomic<bool>* cancel, std::atomic<std::uint64_t>* done)
{
    while (log.NextIndex() < end) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const auto v = log.Next();
        if (!v)
            break;
        if (done)
            done->fetch_add(1, std::memory_order_relaxed);
        if (log.NextIndex() - 1 < first)
            continue;
        analysis.addRecord(*v);
    }
    return !log.error();
}

} // namespace spectr::report
