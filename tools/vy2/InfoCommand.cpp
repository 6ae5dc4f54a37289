// vy2 info: what a log holds.

#include "tools/vy2/Vy2Common.h"

#include "tools/vy2/Vy2.h"
#include "publish/PublishFormat.h"
#include "display/Analysis.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogStream.h"
#include "logfiles/PathText.h"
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
namespace {

// Counts the records that have one kind of problem and remembers the index of the first, for the
// problems list.
struct Tally {
    std::size_t count = 0;
    std::size_t first = 0;
    void Add(std::size_t i) {
        // Postfix ++ compares the old count, so first is set on the first Add only.
        if (count++ == 0) first = i;
    }
};

} // namespace

int Info(const Command& c, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> files = LogFiles(c);
    LogStream log;
    const std::string path = OpenLog(log, files, err);

    std::size_t spectrum = 0, params = 0;
    Tally otherKind, bigLen, shortSpectrum, badTime;
    // Starting from +inf and -inf makes tMin <= tMax hold only after at least one record's time is
    // a valid date.
    double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin;
    // Distinct IDs are counted up to a bound, so that a crafted file of a different ID in
    // every record cannot make the memory grow with the file.
    constexpr std::size_t kMaxTrackedIds = 1000;
    bool moreIds = false;
    std::vector<std::pair<std::string, std::size_t>> ids; // in order of first appearance
    // std::less<> lets find take the record's string_view without building a std::string for each
    // record.
    std::map<std::string, std::size_t, std::less<>> idIndex;
    std::size_t lastId = 0;
    while (const auto next = log.Next()) {
        const RecordView v = *next;
        const std::size_t i = static_cast<std::size_t>(log.NextIndex() - 1);
        if (v.Kind() == kKindSpectrum) {
            ++spectrum;
            // A short spectrum still counts as a spectrum record in the totals.
            if (v.ValidData().size() < kSpectrumMinDataLen) shortSpectrum.Add(i);
        } else if (v.Kind() == kKindParams) {
            ++params;
        } else {
            otherKind.Add(i);
        }
        if (v.DataLen() > kDataCapacity) bigLen.Add(i);
        const double t = v.Time();
        // Only times that OleDateToCivil can turn into a date widen the span; the rest go to
        // badTime.
        if (OleDateToCivil(t)) {
            tMin = std::min(tMin, t);
            tMax = std::max(tMax, t);
        } else {
            badTime.Add(i);
        }
        const std::string_view id = v.DeviceIdBytes();
        // A recording carries one ID throughout: the previous record's is checked first.
        if (lastId < ids.size() && ids[lastId].first == id) {
            ++ids[lastId].second;
        } else if (auto it = idIndex.find(id); it != idIndex.end()) {
            ++ids[it->second].second;
            lastId = it->second;
        } else if (ids.size() < kMaxTrackedIds) {
            lastId = ids.size();
            idIndex.emplace(std::string(id), ids.size());
            ids.emplace_back(std::string(id), 1);
        } else {
            moreIds = true;
        }
    }
    // Called once the pass ends; here its result only decides the exit code.
    const bool partial = FinishPass(log, path, err);

    out << "file: " << path << "\n";
    // For a set of files, each member's share of the record numbers is listed before the totals.
    if (log.IsSet()) {
        // Each file of the set and the records it gave, in the order they are read.
        for (std::size_t k = 0; k < log.members().size(); ++k) {
            const LogMember& m = log.members()[k];
            // The last member ends at NextIndex, the records actually read, and earlier ones at
            // First + Count; ranges print inclusive, so First 0 and Count 500 give 0 .. 499.
            const std::uint64_t end = k + 1 == log.members().size() ? log.NextIndex() : m.First + m.Count;
            out << "  " << PathText(m.Path) << ": records " << m.First << " .. " << end - 1 << "\n";
        }
    }
    out << "size: " << log.BytesRead() << " bytes\n";
    out << "records: " << log.NextIndex() << " (spectrum " << spectrum << ", parameters " << params
        << ", other " << otherKind.count << ")\n";
    if (tMin <= tMax) {
        // Times are OLE dates in days, hence the factor 86400: a span of 0.25 days prints as
        // 21600.000 s.
        out << "time span: " << FormatIso8601(tMin) << " .. " << FormatIso8601(tMax) << " ("
            << FormatFixed3((tMax - tMin) * 86400.0, ".") << " s)\n";
    } else {
        out << "time span: none (no record carries a valid date)\n";
    }
    out << "device IDs:";
    constexpr std::size_t kMaxIds = 20;
    // Only the first kMaxIds IDs, in order of first appearance, are listed with their record
    // counts.
    for (std::size_t i = 0; i < ids.size() && i < kMaxIds; ++i)
        out << (i ? ", " : " ") << Quote(EscapedId(ids[i].first, true)) << " x"
            << ids[i].second;
    // The tail gives how many IDs there were: an exact count when all were tracked, only a lower
    // bound once the cap was hit.
    if (moreIds)
        out << ", ... (more than " << kMaxTrackedIds << " different)";
    else if (ids.size() > kMaxIds)
        out << ", ... (" << ids.size() << " different)";
    if (ids.empty()) out << " none";
    out << "\n";

    std::vector<std::string> problems;
    // Adds a line such as "time that is not a date: 3 records (first: index 17)" only when the
    // tally is nonzero.
    auto tally = [&](const Tally& t, const std::string& what) {
        if (t.count)
            problems.push_back(what + ": " + std::to_string(t.count) + " records (first: index " +
                               std::to_string(t.first) + ")");
    };
    // Order of the list: trailing partial bytes, the stream's own notes, then the tallies.
    if (log.TailBytes())
        problems.push_back("partial record at the end: " + std::to_string(log.TailBytes()) +
                           " bytes ignored");
    for (const std::string& note : log.notes()) problems.push_back(note);
    tally(otherKind, "kind other than 1 and 3");
    tally(bigLen, "DataLen above 606 (read as 606)");
    tally(shortSpectrum, "spectrum with DataLen below 515 (nothing to draw)");
    tally(badTime, "time that is not a date");
    if (problems.empty()) {
        out << "problems: none\n";
    } else {
        out << "problems:\n";
        for (const auto& p : problems) out << "  " << p << "\n";
    }
    // Problems found in records do not change the exit code; only an incomplete pass gives
    // kExitPartial.
    return partial ? kExitPartial : kExitOk;
}

// ---- export -----------------------------------------------------------------------------

} // namespace spectr::vy2
