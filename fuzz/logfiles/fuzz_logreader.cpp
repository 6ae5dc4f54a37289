// Arbitrary bytes as a log file: the loader and every consumer of the records it gives must
// stay inside the buffer, and the streaming reader must give the same records.

#include "display/PlotGeometry.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogReader.h"
#include "logfiles/LogStream.h"
#include "polling/DecodeParams.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    return 0;
}
