// vy2 plot: one spectrum record as the window draws it.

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
namespace {

// The spectrum record nearest to `index`, the earlier one of two as near (logfiles/
// NearestSpectrum.h): the spectrum the window shows while its slider stands at `index`. Read
// record by record at their offsets, outwards from `index`.
std::uint64_t NearestSpectrum(LogStream& log, const std::string& path, std::uint64_t index,
                              std::uint64_t count) {
    auto isSpectrum = [&](std::uint64_t i) {
        const auto v = log.ReadAt(i);
        if (!v && log.error()) throw Failure("cannot read " + path + ": " + log.message());
        return v && v->Kind() == kKindSpectrum;
    };
    if (const auto nearest = spectr::NearestSpectrum(index, count, isSpectrum)) return *nearest;
    throw Failure(path + " holds no spectrum record to draw");
}

} // namespace

int Plot(const Command& c, std::ostream& err) {
    const std::vector<std::string> files = LogFiles(c);
    std::string path = files.front();
    auto rec = c.options.find("--record");
    if (rec == c.options.end()) throw UsageError("--record N is required");
    std::size_t index = 0;
    if (!ParseInt(rec->second, index))
        throw UsageError("--record must be a record number from 0, not " + Quote(rec->second));
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png is required");
    RefuseToOverwrite(files, outPath->second); // before its name is judged: the log's name is no picture's
    PictureFormat(outPath->second, false);

    int width = kDesignClientWidth, height = kDesignClientHeight;
    ParseSize(c, 1, 1, width, height);

    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, files, path, err);
    if (index >= count)
        throw Failure("record " + std::to_string(index) + " does not exist: " + path +
                      (count ? " has " + std::to_string(count) + " records (0.." +
                                   std::to_string(count - 1) + ")"
                             : std::string(" has no records")));
    const std::uint64_t drawnIndex = NearestSpectrum(log, path, index, count);
    if (drawnIndex != index) {
        const auto asked = log.ReadAt(index);
        err << "vy2: note: record " << index << " is not a spectrum record (kind "
            << (asked ? static_cast<unsigned>(asked->Kind()) : 0u)
            << "); drawing the nearest spectrum record, " << drawnIndex << "\n";
    }
    // Read before the drawn record: a read moves the stream's one record buffer.
    const bool analysis = c.options.count("--analysis") || c.options.count("--reference");
    const bool english = PictureLanguage() == Language::English;
    std::optional<AnalysisPlot> extras;
    ReportInfo info;
    if (analysis) {
        extras.emplace();
        info.english = english;
        if (auto ref = c.options.find("--reference"); ref != c.options.end()) {
            const auto colon = ref->second.rfind(':');
            std::size_t refIndex = 0;
            if (colon == std::string::npos || colon == 0 ||
                !ParseInt(std::string_view(ref->second).substr(colon + 1), refIndex))
                throw UsageError("--reference must be FILE:RECORD with RECORD from 0, not " + Quote(ref->second));
            const std::string refPath = ref->second.substr(0, colon);
            LogStream refLog;
            OpenLog(refLog, refPath);
            if (refIndex >= refLog.RecordsAtOpen())
                throw Failure("reference record " + std::to_string(refIndex) + " does not exist: " + refPath +
                              " has " + std::to_string(refLog.RecordsAtOpen()) + " records");
            const auto rv = refLog.ReadAt(refIndex);
            if (!rv) throw Failure("cannot read record " + std::to_string(refIndex) + " of " + refPath);
            const auto points = rv->Kind() == kKindSpectrum ? SpectrumPoints(rv->ValidData()) : std::nullopt;
            if (!points)
                throw Failure("reference record " + std::to_string(refIndex) + " of " + refPath +
                              " is not a spectrum record");
            extras->reference = points;
            extras->referenceFile = std::filesystem::path(refPath).filename().string();
            extras->referenceRecord = refIndex;
        }
        const DecodedParams p = ParamsAtRecord(log, path, index, english ? "." : ",");
        extras->maxFreq = p.MaxFreq;
        info.flow = p.FlowText;
        info.amplitude = p.AmplitudeText;
        info.freqPercent = p.FreqPercentText;
        info.serial = p.SerialText;
        // The file the record comes from, of a set of files the one that holds it.
        info.fileName = log.members()[log.MemberOf(index)].Path.filename().string();
        info.record = index;
    }

    const auto record = log.ReadAt(drawnIndex);
    if (!record) throw Failure("cannot read record " + std::to_string(drawnIndex) + " of " + path);
    const RecordView v = *record;
    if (extras) {
        info.deviceId = Cp1251ToUtf8(v.DeviceIdBytes());
        info.time = CaptionTime(v.Time(), english);
        extras->caption = ReportCaption(info);
    }

    RefuseToOverwrite(files, outPath->second);
    bool drawn = false;
    std::string error;
    if (!(extras ? WriteAnalysisPng(v, *extras, width, height, outPath->second, drawn, error)
                 : WritePlotPng(v, width, height, outPath->second, drawn, error)))
        throw Failure("cannot write " + outPath->second + ": " + error);
    if (!drawn)
        err << "vy2: note: record " << drawnIndex << " has nothing to draw ("
            << (v.ValidData().size() < kSpectrumMinDataLen ? "DataLen below 515"
                                                           : "all points are 0")
            << "); the picture is blank\n";
    return log.SizeAtOpen() % kRecordSize || !log.notes().empty() ? kExitPartial : kExitOk;
}


// ---- spectrogram, trend -----------------------------------------------------------------

DecodedParams ParamsAtRecord(LogStream& log, const std::string& path, std::uint64_t index,
                             std::string_view decimalSeparator) {
    // Reads go backwards in blocks that start small (in a recording the parameter record is the
    // one before) and grow to the stream's block, so a search over a long stretch without one
    // reads as fast as a pass forwards would.
    constexpr std::size_t kFirstBlock = 8;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(LogStream::kBufferRecords * kRecordSize);
    std::optional<DecodedParams> texts; // of the last parameter record up to `index`
    std::size_t block = kFirstBlock;
    for (std::uint64_t end = index + 1; end > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block, end));
        const std::uint64_t first = end - want;
        if (log.ReadRecordsAt(first, want, buffer.get()) != want)
            throw Failure("cannot read record " + std::to_string(first) + " of " + path +
                          (log.error() ? ": " + log.message() : std::string(": the file shrank")));
        for (std::size_t i = want; i-- > 0;) {
            const RecordView pv(std::span<const std::uint8_t, kRecordSize>(buffer.get() + i * kRecordSize, kRecordSize));
            if (pv.Kind() != kKindParams) continue;
            const auto dev = LookupDevice(pv.DeviceIdBytes());
            // NaN as the MaxFreq before: a record that keeps the one before (R3 of 3 or more)
            // gives NaN, and the search goes on to the one before it.
            const DecodedParams d = DecodeParams(pv.ValidData(), dev ? dev->ClockFreq : kDefaultClockFreq,
                                                 std::nan(""), std::string(decimalSeparator));
            if (!texts) texts = d;
            if (!std::isnan(d.MaxFreq)) {
                texts->MaxFreq = d.MaxFreq;
                return *texts;
            }
        }
        end = first;
        block = std::min(block * 4, LogStream::kBufferRecords);
    }
    // No parameter record up to `index` set MaxFreq: the window starts from 0.
    DecodedParams none = texts.value_or(DecodedParams{});
    none.MaxFreq = 0.0;
    return none;
}

} // namespace spectr::vy2
