// Arbitrary bytes as a log file: the loader and every consumer of the records it gives must
// stay inside the buffer, and the streaming reader and the on-demand reader must give the same
// records, the latter in an order drawn from the input and across a truncation drawn from it.

#include "display/PlotGeometry.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogOnDemand.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogStream.h"
#include "record/DecodeParams.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::filesystem::path& FilePath() {
    static const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                           ("fuzz-logreader-" + std::to_string(::getpid()) + ".vy2");
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove(p, ec);
        });
        return true;
    }();
    (void)cleanup;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const spectr::LoadResult r = spectr::LoadLogFile(FilePath());
    const std::size_t whole = size / spectr::kRecordSize;
    if (r.Records.size() != whole) std::abort();
    if (r.IgnoredBytes != size % spectr::kRecordSize) std::abort();
    if ((size == 0) != (r.Status == spectr::LoadStatus::Empty)) std::abort();

    spectr::PlotLayout layout;
    layout.ModeName = spectr::kModeViewing;
    const spectr::PlotArea area = spectr::CalcPlotArea(layout);
    double maxFreq = 0;
    for (std::size_t i = 0; i < r.Records.size(); ++i) {
        const spectr::RecordView v = r.Records[i];
        if (v.ValidData().size() > spectr::kDataCapacity) std::abort();
        const auto line = spectr::SpectrumPolyline(v, area);
        if (line && (*line)[0] != spectr::PlotPoint{area.PlotLeft, area.PlotBottom}) std::abort();
        maxFreq = spectr::DecodeParams(v.ValidData(), 20000000, maxFreq, ",").MaxFreq;
        if (!(r.Records.record(i) == v.Decode())) std::abort();
    }

    spectr::LogStream stream;
    if (!stream.Open(FilePath())) std::abort();
    std::size_t streamed = 0;
    while (const auto v = stream.Next()) {
        if (streamed >= r.Records.size() ||
            std::memcmp(v->Bytes().data(), r.Records.raw(streamed).data(), spectr::kRecordSize))
            std::abort();
        ++streamed;
    }
    if (streamed != whole || stream.TailBytes() != size % spectr::kRecordSize || stream.error())
        std::abort();
    if (whole && (!stream.ReadAt(whole - 1) ||
                  std::memcmp(stream.ReadAt(whole - 1)->Bytes().data(),
                              r.Records.raw(whole - 1).data(), spectr::kRecordSize)))
        std::abort();
    if (stream.ReadAt(whole)) std::abort();
    stream.Close();

    // On demand: every index the input's bytes name (wrapped into the file, and some beyond
    // it), each the record the whole load gave.
    spectr::OnDemandLog log;
    const spectr::OnDemandOpen opened = log.Open(FilePath());
    if (opened.Status != r.Status || log.size() != whole || opened.IgnoredBytes != r.IgnoredBytes)
        std::abort();
    auto indexAt = [&](std::size_t k) {
        const std::size_t b = data[k % size];
        return whole ? (b * 131 + k) % (whole + 2) : b % 2;
    };
    auto check = [&](std::size_t i) {
        const auto got = log.record(i);
        if (i < log.size()) {
            if (!got || !(*got == r.Records.record(i))) std::abort();
        } else if (got) {
            std::abort();
        }
    };
    const std::size_t reads = size ? std::min<std::size_t>(size, 4096) : 0;
    for (std::size_t k = 0; k < reads; ++k) check(indexAt(k));

    // Cut short to a length drawn from the input: records past it are never given again, the
    // count follows at the next read, and those before it still match.
    if (size && log.IsOpen()) {
        const std::size_t cut = (std::size_t{data[0]} << 8 | data[size - 1]) % (size + 1);
        std::filesystem::resize_file(FilePath(), cut);
        const std::size_t left = cut / spectr::kRecordSize;
        for (std::size_t k = 0; k < std::min<std::size_t>(reads, 512); ++k) {
            check(indexAt(k));
            if (log.size() != std::min(left, whole)) std::abort(); // told by the first read
        }
        if (log.Refresh() != spectr::LogChange::Same) std::abort();
    }
    return 0;
}
