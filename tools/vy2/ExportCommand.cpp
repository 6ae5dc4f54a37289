// vy2 export: the records as CSV or JSON.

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
// Builds that pass no SPECTR_VERSION get "0".
#define SPECTR_VERSION "0"
#endif

namespace spectr::vy2 {
namespace {

// An output file as a stream, opened the way every writer here opens one: never waiting on a
// FIFO, refusing a device, a socket or a directory with the reason.
class FileOutput : public std::streambuf {
public:
    // The std::string bytes go unchanged into a u8string, so the path takes them as UTF-8; a
    // creation error throws before any record is read.
    explicit FileOutput(const std::string& path) : path_(std::u8string(path.begin(), path.end())) {
        if (const std::error_code ec = file_.CreateForAppending(path_))
            throw Failure("cannot create " + path + ": " + ec.message());
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    // Writes what is buffered and closes; the OS's reason, or nothing.
    std::error_code Finish() {
        // The first write error, kept in error_, is reported ahead of whatever Close returns.
        if (sync() != 0) return error_;
        const std::error_code ec = file_.Close();
        return error_ ? error_ : ec;
    }

protected:
    // Called when the put area is full: the buffer is written and emptied, then ch takes the first
    // slot. Returning eof after a failed write makes the owning ostream set badbit.
    int overflow(int ch) override {
        if (sync() != 0) return traits_type::eof();
        if (ch != traits_type::eof()) {
            *pptr() = static_cast<char>(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
    // Writes pbase .. pptr in one File::Write; error_ is never cleared, so after one failure every
    // later sync and overflow fails as well.
    int sync() override {
        if (error_) return -1;
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        if (n) error_ = file_.Write(pbase(), n);
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ ? -1 : 0;
    }

private:
    std::filesystem::path path_;
    platform::File file_;
    std::error_code error_;
    char buffer_[1 << 16];
};

// Collects output in a large buffer and hands it to the stream in pieces: a hundred thousand
// spectrum rows are some 150 MB of text.
class Sink {
public:
    explicit Sink(std::ostream& os) : os_(os) { buf_.reserve(kFlushAt + 4096); }
    // The destructor flushes, so the last block reaches the stream when ExportRecords returns,
    // before Export calls Finish or checks the stream.
    ~Sink() { Flush(); }
    Sink& operator<<(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kFlushAt) Flush();
        return *this;
    }
    // A single char never flushes; the threshold is next checked on a string append.
    Sink& operator<<(char ch) {
        buf_.push_back(ch);
        return *this;
    }
    template <typename Int>
    void Number(Int v) {
        // 24 characters hold any 64-bit integer in decimal (at most 20 digits and a sign), so
        // to_chars fits.
        char tmp[24];
        auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, res.ptr);
    }
    void Flush() {
        if (!buf_.empty()) os_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::ostream& os_;
    std::string buf_;
};

// Example: -5 becomes '-5; a,b becomes "a,b"; a"b,c becomes "a""b,c". The apostrophe guard runs
// first, so =x,y ends as "'=x,y".
std::string CsvField(std::string text) {
    // A spreadsheet runs a cell that starts like a formula; a device ID must stay data.
    if (!text.empty() && std::strchr("=+-@\t\r", text[0])) text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string q = "\"";
    for (char ch : text) {
        if (ch == '"') q += '"';
        q += ch;
    }
    q += '"';
    return q;
}

using publish::JsonString;

enum class Format { Csv, Json };

// Spectrum keeps only spectrum records, Params only parameter records, All every record, other
// kinds included.
enum class KindFilter { Spectrum, Params, All };

// One record as the export shows it: the decoded parameters of a parameter record, the
// points of a spectrum record (when asked for and present).
struct ExportRow {
    // Position of the record among all records read, exported or not, counted from 0.
    std::uint64_t index = 0;
    std::uint8_t kind = 0;
    bool isSpectrum = false;
    std::string time;  // ISO 8601, empty when the record's time is not a date
    std::string_view deviceId;  // Windows-1251, as stored
    std::optional<DecodedParams> params;
    // Set only for spectrum rows when points are exported; empty when SpectrumPoints gives
    // nothing.
    std::optional<SpectrumValues> points;
};

// Four fixed columns, five parameter columns when withParams, then p1 .. pN for kSpectrumPoints
// points when withPoints; --kind all gives both groups.
void CsvHeader(Sink& out, bool withParams, bool withPoints) {
    out << "index,time,kind,device_id";
    if (withParams) out << ",flow_m3h,amplitude,freq_percent,serial,max_freq_hz";
    if (withPoints)
        for (int k = 1; k <= static_cast<int>(kSpectrumPoints); ++k) {
            out << ",p";
            out.Number(k);
        }
    out << '\n';
}

// Each row fills every column of the header, leaving empty cells for absent params or points, so a
// parameter row under --kind all ends in kSpectrumPoints empty cells.
void CsvRow(Sink& out, const ExportRow& r, bool withParams, bool withPoints) {
    out.Number(r.index);
    out << ',' << r.time << ',';
    out.Number(static_cast<unsigned>(r.kind));
    // CSV keeps the ID as EscapedId renders the stored Windows-1251 bytes; JSON converts it to
    // UTF-8 instead.
    out << ',' << CsvField(EscapedId(r.deviceId));
    if (withParams) {
        if (const auto& p = r.params) {
            out << ',' << p->FlowText << ',' << p->AmplitudeText << ',' << p->FreqPercentText << ','
                << p->SerialText << ',' << FormatFixed3(p->MaxFreq, ".");
        } else {
            out << ",,,,,";
        }
    }
    if (withPoints) {
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
            out << ',';
            if (r.points) out.Number((*r.points)[k]);
        }
    }
    out << '\n';
}

// Parameter texts go in without quotes; time is null when it is not a date. Parameter keys appear
// only on parameter records, so objects of different kinds have different keys.
void JsonObject(Sink& out, const ExportRow& r, bool withPoints) {
    out << "{\"index\":";
    out.Number(r.index);
    out << ",\"time\":" << (r.time.empty() ? std::string("null") : JsonString(r.time));
    out << ",\"kind\":";
    out.Number(static_cast<unsigned>(r.kind));
    out << ",\"device_id\":" << JsonString(Cp1251ToUtf8(r.deviceId));
    if (const auto& p = r.params) {
        out << ",\"flow_m3h\":" << p->FlowText << ",\"amplitude\":" << p->AmplitudeText
            << ",\"freq_percent\":" << p->FreqPercentText << ",\"serial\":" << p->SerialText
            << ",\"max_freq_hz\":" << FormatFixed3(p->MaxFreq, ".");
    }
    // points appears only on spectrum objects when points are exported, as an array of
    // kSpectrumPoints numbers or as null.
    if (r.isSpectrum && withPoints) {
        if (r.points) {
            out << ",\"points\":[";
            for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
                if (k) out << ',';
                out.Number((*r.points)[k]);
            }
            out << "]";
        } else {
            out << ",\"points\":null";
        }
    }
    out << "}";
}

// One pass over the log, each row written as its record is read.
void ExportRecords(LogStream& log, Format format, KindFilter filter, std::int32_t clockOverride,
                   std::ostream& os) {
    const bool withParams = filter != KindFilter::Spectrum;
    const bool withPoints = filter != KindFilter::Params;
    Sink out(os);
    if (format == Format::Csv)
        CsvHeader(out, withParams, withPoints);
    else
        out << "[";

    double maxFreq = 0.0; // carried from one parameter record to the next, as in the program
    bool firstObject = true;
    while (const auto next = log.Next()) {
        const RecordView v = *next;
        ExportRow row;
        // Next has already moved past this record, so its index is NextIndex minus one.
        row.index = log.NextIndex() - 1;
        row.kind = v.Kind();
        const bool isParams = row.kind == kKindParams;
        row.isSpectrum = row.kind == kKindSpectrum;
        // Every parameter record is decoded, shown or not: MaxFreq carries to the next one.
        if (isParams) {
            // A nonzero --clock overrides the device table; otherwise the device's ClockFreq is
            // used, or kDefaultClockFreq for an unknown ID.
            std::int32_t clock = clockOverride;
            if (clock == 0) {
                const auto dev = LookupDevice(v.DeviceIdBytes());
                clock = dev ? dev->ClockFreq : kDefaultClockFreq;
            }
            row.params = DecodeParams(v.ValidData(), clock, maxFreq, ".");
            maxFreq = row.params->MaxFreq;
        }
        // Filtering after decoding keeps the carried MaxFreq intact, and a skipped record still
        // counts in index.
        if ((filter == KindFilter::Spectrum && !row.isSpectrum) || (filter == KindFilter::Params && !isParams))
            continue;
        if (row.isSpectrum && withPoints)
            row.points = SpectrumPoints(v.ValidData());
        row.time = FormatIso8601(v.Time());
        // deviceId views the record just read, so the row is written within this iteration, before
        // the next Next call.
        row.deviceId = v.DeviceIdBytes();
        if (format == Format::Csv) {
            CsvRow(out, row, withParams, withPoints);
        } else {
            // Each object starts on its own line after [ and a comma; closing gives [ ... ] on
            // separate lines, or [] with no rows.
            out << (firstObject ? "\n" : ",\n");
            firstObject = false;
            JsonObject(out, row, withPoints);
        }
    }
    if (format == Format::Json) out << (firstObject ? "]\n" : "\n]\n");
}

} // namespace

// Bad --format, --kind or --clock values throw UsageError before the log is opened.
int Export(const Command& c, std::ostream& out, std::ostream& err) {
    const std::vector<std::string> files = LogFiles(c);
    Format format = Format::Csv;
    if (auto it = c.options.find("--format"); it != c.options.end()) {
        if (it->second == "csv")
            format = Format::Csv;
        else if (it->second == "json")
            format = Format::Json;
        else
            throw UsageError("--format must be csv or json, not " + Quote(it->second));
    }
    KindFilter filter = KindFilter::All;
    if (auto it = c.options.find("--kind"); it != c.options.end()) {
        if (it->second == "spectrum")
            filter = KindFilter::Spectrum;
        else if (it->second == "params")
            filter = KindFilter::Params;
        else if (it->second == "all")
            filter = KindFilter::All;
        else
            throw UsageError("--kind must be spectrum, params or all, not " + Quote(it->second));
    }
    // 0 stands for no override: the checks below admit only 1 .. 2147483647, so 0 means the option
    // was absent.
    std::int32_t clock = 0;
    if (auto it = c.options.find("--clock"); it != c.options.end()) {
        if (!ParseInt(it->second, clock) || clock <= 0)
            throw UsageError("--clock must be a whole number of Hz from 1 to 2147483647, not " +
                             Quote(it->second));
    }

    LogStream log;
    const std::string path = OpenLog(log, files, err);

    if (auto it = c.options.find("-o"); it != c.options.end()) {
        RefuseToOverwrite(files, it->second);
        // output is declared before file, so the buffer outlives the ostream that writes into it.
        auto output = std::make_unique<FileOutput>(it->second);
        std::ostream file(output.get());
        ExportRecords(log, format, filter, clock, file);
        // Runs after ExportRecords' Sink has flushed into the buffer, writing the last bytes and
        // reporting the first write or close error.
        if (const std::error_code ec = output->Finish())
            throw Failure("cannot write " + it->second + ": " + ec.message());
    } else {
        ExportRecords(log, format, filter, clock, out);
        // A failed write to standard output shows only in the stream's state, checked after the
        // flush.
        out.flush();
        if (!out) throw Failure("cannot write the standard output");
    }
    // What was read is exported either way; an incomplete pass gives kExitPartial.
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

} // namespace spectr::vy2
