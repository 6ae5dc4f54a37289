// vy2 spectrogram and vy2 trend: the overview of a log as a picture.

#include "tools/vy2/Vy2Common.h"

#include "tools/vy2/Vy2.h"
#include "publish/PublishFormat.h"
#include "display/Analysis.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogStream.h"
#include "logfiles/LogText.h"
#include "logfiles/NearestSpectrum.h"
#include "app/core/Language.h"
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "platform/File.h"
#include "record/OleDate.h"
#include "app/core/Cp1251.h"
#include "tools/vy2/RecordCommand.h"
#include "tools/vy2/PublishCommand.h"
#include "tools/vy2/ScanCommand.h"
#include "app/overview/OverviewScan.h"
#include "tools/vy2/Vy2Plot.h"
#include "tools/vy2/DiagnosisJson.h"
#include "diagnosis/Verify.h"
#include "diagnosis/qt/IndicatorChart.h"
#include "diagnosis/qt/ReportPdf.h"
#include "app/core/Language.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string_view>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string_view>

#ifndef SPECTR_VERSION
#define SPECTR_VERSION "0"
#endif

namespace spectr::vy2 {

int OverviewPicture(const Command& c, OverviewKind kind, std::ostream& err) {
    const std::vector<std::string> files = LogFiles(c);
    std::string path = files.front();
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png, -o OUT.jpg or -o OUT.svg is required");
    const bool svg = PictureFormat(outPath->second, true) == "svg";
    if (svg && !CanWriteSvg()) throw Failure("this build of vy2 cannot write SVG (Qt SVG is missing)");
    int width = 1024, height = 400;
    ParseSize(c, 200, 120, width, height);
    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, files, path, err);
    // An empty log is a failure, not an empty picture.
    if (count == 0) throw Failure(path + " holds no records");

    // Plain variables: a lambda below takes them, which clang 14 does not allow for bindings.
    const auto range = RecordRange(c, log, path, count);
    // first and end bound the records drawn, end exclusive; the scan reads end - first of them.
    const std::uint64_t first = range.first, end = range.second;
    // The value computed for the records before first is the starting MaxFreq handed to the scan.
    const double maxFreq = MaxFreqBefore(log, path, first);

    // Checked after the log is opened and the range parsed, before any picture is written.
    RefuseToOverwrite(files, outPath->second);
    std::vector<std::filesystem::path> members;
    // The scan reads the member files by path itself rather than through log.
    for (const LogMember& m : log.members()) members.push_back(m.Path);
    // scan lives outside the lambda so the OverviewData reference the lambda returns stays valid
    // after it returns.
    std::unique_ptr<OverviewScan> scan;
    std::string error;
    const bool written = WriteOverviewPicture(
        kind, width, height, outPath->second, svg,
        [&](std::size_t columns) -> const OverviewData& {
            scan = std::make_unique<OverviewScan>(columns, 0);
            if (!scan->Run(members, first, end - first, maxFreq))
                throw Failure("cannot read " + path + ": " + scan->error());
            return scan->data();
        },
        error);
    if (!written) throw Failure("cannot write " + outPath->second + ": " + error);
    // The picture was written, but a size that is not a whole number of records, or any stream
    // note, makes the exit partial.
    return log.SizeAtOpen() % kRecordSize || !log.notes().empty() ? kExitPartial : kExitOk;
}

} // namespace spectr::vy2
