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
#ifdef SPECTR_HAVE_PUBLISH
#include "tools/vy2/PublishCommand.h"
#endif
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

#ifndef SPECTR_VERSION
#define SPECTR_VERSION "0"
#endif

namespace spectr::vy2 {
namespace {

constexpr std::string_view kMainHelp =
    "vy2 - record, inspect, export and plot Spectr log files (.vy2)\n"
    "\n"
    "Usage:\n"
    "  vy2 info FILE\n"
    "  vy2 export FILE [--format csv|json] [--kind spectrum|params|all] [--clock HZ] [-o OUT]\n"
    "  vy2 plot FILE --record N [--size WxH] [--analysis] [--reference FILE:RECORD]\n"
    "           -o OUT.png|OUT.jpg\n"
    "  vy2 scan --port N [--baud LIST] [--parity LIST] [--address RANGE] [--quick] [--json]\n"
    "  vy2 record --port N [--baud B] [--address A] -o FILE.vy2 [--rotate-size MB]\n"
    "             [--rotate-time T] [--duration T] [--publish URL]\n"
    "  vy2 publish LOG... --publish mqtt://[user@]HOST[:PORT]/PREFIX [--publish-format json|influx]\n"
    "              [--rate N/s]\n"
    "  vy2 spectrogram FILE -o OUT.png|OUT.jpg|OUT.svg [--from T] [--to T] [--size WxH]\n"
    "  vy2 trend FILE -o OUT.png|OUT.jpg|OUT.svg [--from T] [--to T] [--size WxH]\n"
    "            [--indicator NAME [--baseline FILE.json] [-k K] [--lang ru|en]]\n"
    "  vy2 verify FILE [--baseline FILE.json] [--from T] [--to T] [--json OUT.json] [-k K]\n"
    "             [-o REPORT.pdf] [--lang ru|en]\n"
    "  vy2 baseline create FILE [-o OUT.json] [--from T] [--to T] | list | remove NAME\n"
    "  vy2 COMMAND --help\n"
    "  vy2 --version\n"
    "\n"
    "A .vy2 file is a sequence of 880-byte measurement records without a header.\n"
    "\n"
    "Every command takes --lang ru|en: the language of the pictures (texts, numbers and dates:\n"
    "14.12.2026 and 12,5 in Russian, 2026-12-14 and 12.5 in English) and of the log files'\n"
    "error messages; Russian by default, whatever the system's locale.\n"
    "\n"
    "A file of length 0 holds no records (a recording stopped before the first reply).\n"
    "Files are read as a stream: memory stays the same whatever their size. FIFOs,\n"
    "devices and directories are refused.\n"
    "\n"
    "Exit codes: 0 done; 1 the file cannot be read, or the output failed;\n"
    "2 bad command line; 3 done, but the file ends in a partial record (ignored).\n";

constexpr std::string_view kInfoHelp =
    "Usage: vy2 info FILE\n"
    "\n"
    "Prints the number of records by kind (3 spectrum, 1 parameters), the time span, the\n"
    "device identifications and any problems: a partial record at the end, kinds other than\n"
    "1 and 3, a valid length (DataLen) above 606, spectrum records too short to draw, times\n"
    "that are not dates. Control characters in device IDs are shown as \\xNN, a backslash\n"
    "as \\\\ and a quote as \\\".\n";

constexpr std::string_view kExportHelp =
    "Usage: vy2 export FILE [--format csv|json] [--kind spectrum|params|all] [--clock HZ]\n"
    "                       [-o OUT]\n"
    "\n"
    "One row (CSV) or object (JSON) per record, in file order: index, local time (ISO 8601\n"
    "with milliseconds), kind, device ID; for a parameter record flow (m3/h), amplitude,\n"
    "frequency %, serial number and MaxFreq (Hz); for a spectrum record its 255 points.\n"
    "\n"
    "  --format csv|json   output format (default csv)\n"
    "  --kind K            spectrum, params or all (default all)\n"
    "  --clock HZ          device clock for MaxFreq; default: from each record's device ID\n"
    "                      (V01 20000000, V02..V04 14745600, others 20000000)\n"
    "  -o OUT              output file (default: standard output)\n"
    "\n"
    "MaxFreq carries over between parameter records as in the program: a record whose\n"
    "register R3 is 3 or more keeps the previous value (0 before the first). Decimal\n"
    "separator '.'. In CSV a device ID starting with = + - @ gets a leading apostrophe so\n"
    "that spreadsheets do not take it for a formula, and its control characters are written\n"
    "as \\xNN (the byte in the file) and a backslash as \\\\; JSON keeps the exact text.\n";

constexpr std::string_view kPlotHelp =
    "Usage: vy2 plot FILE --record N [--size WxH] [--analysis] [--reference FILE:RECORD]\n"
    "                -o OUT.png|OUT.jpg\n"
    "\n"
    "Draws spectrum record N (counted from 0) as the main window draws it in the full view of\n"
    "the monitoring mode: a blue 1-pixel curve on the face colour RGB(240,240,240), in a\n"
    "client area of W x H pixels (default 464x381, the designed size).\n"
    "\n"
    "When record N is not a spectrum record (a recording alternates spectrum and parameter\n"
    "records), the nearest spectrum record is drawn, the earlier one of two as near, which is\n"
    "the spectrum the window shows at record N; a note on the error output names it.\n"
    "\n"
    "  --analysis               the analysis view: axes (Hz once a parameter record before N\n"
    "                           gives the frequency, point numbers otherwise), grid, the three\n"
    "                           highest peaks and a caption (device, time, parameters, file, N)\n"
    "  --reference FILE:RECORD  a spectrum record of FILE drawn in grey behind the curve\n"
    "                           (implies --analysis)\n"
    "  -o OUT                   the picture: PNG, or JPEG when OUT ends in .jpg or .jpeg\n";

constexpr std::string_view kRecordHelp =
    "Usage: vy2 record --port N [--baud B] [--address A] -o FILE.vy2 [--rotate-size MB]\n"
    "                  [--rotate-time T] [--duration T] [--agent-timeout MS]\n"
    "                  [--publish URL [--publish-format json|influx] [--publish-ca FILE]\n"
    "                   [--publish-password-file FILE]]\n"
    "\n"
    "Records the meter without the window: talks to the agent (vyagent) over the session bus\n"
    "as the window does, identifies the meter, then reads spectrum and parameters in turn,\n"
    "one request a second, and appends every reply to FILE.vy2 as one 880-byte record (each\n"
    "record written at once, on disk within a second). When no agent answers within 4 s, the\n"
    "agent next to vy2 (or in ../Agent/) is started, as the window starts it.\n"
    "\n"
    "  --port N          the agent's port number, 1 to 255 (required)\n"
    "  --baud B          baud rate, 1200 to 4000000 as the agent accepts (default 9600)\n"
    "  --address A       the meter's Modbus address, 1 to 255 (default 36)\n"
    "  -o FILE.vy2       the log file; \".vy2\" is added to a name without a three-letter\n"
    "                    extension. An existing file is never overwritten.\n"
    "  --rotate-size MB  start a new file before one would grow beyond MB megabytes\n"
    "                    (1 MB = 1000000 bytes; decimals allowed, at least one record)\n"
    "  --rotate-time T   start a new file with the first record after each period T\n"
    "  --duration T      stop after T (default: until stopped)\n"
    "  --agent-timeout MS  the agent's response time-out, 1 to 600000 ms (default 1000, as\n"
    "                    vyagent's); give vyagent's own when it runs with another one\n"
    "\n"
    "Durations: 30s, 15m, 1h or plain seconds (90), whole numbers, up to 596h.\n"
    "With --rotate-size or --rotate-time the files are numbered from 1 before the extension:\n"
    "night.vy2 gives night-001.vy2, night-002.vy2, ...; numbers whose file exists are passed\n"
    "over. Without them FILE.vy2 itself is written, and must not exist.\n"
    "\n"
    "Progress (records, errors, current file) goes to standard output: on a terminal one\n"
    "line updated every second, otherwise a line a minute and one for each new file.\n"
    "Errors, once the meter is identified, are the agent's error reports (no answer, port\n"
    "failed, ...) and replies dropped for a wrong CRC or a Modbus exception. SIGINT (Ctrl+C) or SIGTERM ends the recording:\n"
    "the exchange in flight is finished and written, the file closed, exit code 0; a second\n"
    "signal ends at once. A hangup ignored at the start (nohup) stays ignored.\n"
    "When the agent goes away during the recording, one is started again as at the start and\n"
    "the recording goes on into the same file after the meter is identified anew.\n"
    "A request the agent answers neither with a reply nor with an error within its time-out,\n"
    "the reply's time on the wire and 5 s more is taken as lost: vy2 says so on the error\n"
    "output, counts it with the errors (\"unanswered\" in the progress line) and registers\n"
    "with the agent again. When no request is answered within 60 s of such a loss, the\n"
    "recording ends with exit code 1 and the reason.\n"
    "\n"
    "  --publish URL     also publish each record to an MQTT broker as it is written, QoS 1:\n"
    "                    mqtt://[user@]HOST[:PORT]/PREFIX or mqtts://... (as vy2 publish)\n"
    "  --publish-format F  json (default) or influx (InfluxDB line protocol)\n"
    "  --publish-ca FILE   mqtts: the CA certificate(s) of the broker\n"
    "  --publish-password-file F  the password of the user, the first line of F; otherwise\n"
    "                    the environment variable SPECTR_MQTT_PASSWORD. Never on the command line.\n"
    "With --publish, parameter records go to PREFIX/<serial>/params, spectra to\n"
    "PREFIX/<serial>/spectrum; PREFIX/<serial>/status is \"online\" (retained) while vy2 runs\n"
    "and \"offline\" after it (the last will when it dies); PREFIX/<serial>/health once a\n"
    "minute gives the verdict and indicators of the minute's records, as vy2 verify judges\n"
    "them. The log files are the queue: the recording never waits for the broker, and what\n"
    "the broker could not take goes out from the files when it is back, in order, marked\n"
    "historical. A cursor beside each file (FILE.publish) keeps the place; a rotating\n"
    "recording started again publishes the rest of its earlier files first.\n"
    "Exit codes: 0 recorded until stopped or the duration's end; 1 the file cannot be\n"
    "created or written, no agent could be reached, or the link to it could not be\n"
    "restored; 2 bad command line.\n";
// What spectrogram and trend have in common, at the end of both helps.
#define VY2_OVERVIEW_HELP \
    "\n" \
    "The picture is the one the overview window of Spectr shows, one column per pixel across;\n" \
    "where more records than pixels share a column, the column keeps their largest values, so\n" \
    "that a short event is not averaged away. Red lines mark gaps (more than 10 s between two\n" \
    "records), the time axis runs below. The file is read once, block by block: memory\n" \
    "follows the picture's size, not the file's.\n" \
    "\n" \
    "  -o OUT          the picture: PNG, JPEG when OUT ends in .jpg or .jpeg, SVG in .svg\n" \
    "  --from T        the first record shown is the first at or after T (default: the first)\n" \
    "  --to T          the last record shown is the last at or before T (default: the last)\n" \
    "  --size WxH      the picture's size in pixels, W from 200 and H from 120 to 16384\n" \
    "\n" \
    "T is either a local date and time as vy2 export writes it, 2026-12-14T03:12:45 (a space\n" \
    "instead of the T; seconds and .milliseconds may be left off), or seconds from the first\n" \
    "record's time, a number such as 0, 90 or 5400.5. Records are taken to be in time order,\n" \
    "as a recording writes them.\n"

constexpr std::string_view kSpectrogramHelp =
    "Usage: vy2 spectrogram FILE -o OUT.png|OUT.jpg|OUT.svg [--from T] [--to T] [--size WxH]\n"
    "\n"
    "Draws the spectrogram of the log: time across, frequency up (kHz or Hz once a parameter\n"
    "record gives MaxFreq, point numbers otherwise), the amplitude as colour on the viridis\n"
    "map with a log scale. Default size 1024x400.\n" VY2_OVERVIEW_HELP;

constexpr std::string_view kTrendHelp =
    "Usage: vy2 trend FILE -o OUT.png|OUT.jpg|OUT.svg [--from T] [--to T] [--size WxH]\n"
    "       vy2 trend FILE --indicator NAME -o OUT.png|OUT.svg [--baseline FILE.json] [-k K]\n"
    "                 [--lang ru|en] [--from T] [--to T] [--size WxH]\n"
    "\n"
    "Draws the trends of the log's parameter records on one time axis: flow (m3/h),\n"
    "amplitude and frequency %, each column from its smallest to its largest value. Parameter\n"
    "records are decoded with the clock of the device that made them. Default size 1024x400.\n"
    "\n"
    "With --indicator, one health indicator of every record instead (as vy2 verify computes\n"
    "it): peak_hz, peak_amplitude, noise_floor, snr_db, peak_width_hz, second_peak_db,\n"
    "peak_vs_meter, flow_ratio, meter_amplitude, meter_freq_percent or flow. Its limits for a\n"
    "single record - the baseline's mean +- K x spread (K 4 unless -k) and the absolute\n"
    "ones - are drawn as dashed red lines and the records outside them marked red; the baseline\n"
    "is found as vy2 verify finds it. The number of records outside is printed. The texts are\n"
    "Russian unless --lang en.\n" VY2_OVERVIEW_HELP;

constexpr std::string_view kVerifyHelp =
    "Usage: vy2 verify FILE [--baseline FILE.json] [--from T] [--to T] [--json OUT.json] [-k K]\n"
    "\n"
    "Judges the meter from the log's records (all, or those from --from to --to): each health\n"
    "indicator against its limits - from the baseline, mean +- K x spread (K 4 unless -k),\n"
    "and the absolute ones - and gives a verdict with its NAMUR NE 107 category (F failure,\n"
    "C function check, S out of limits, M maintenance required). Without --baseline the\n"
    "baseline of the log's device ID and serial number in the baseline folder is used when\n"
    "there is one, otherwise only the absolute limits. --json writes the report as JSON,\n"
    "-o the report as a PDF of two A4 pages (identity, indicators with limits and verdict,\n"
    "spectrum with the baseline's envelope, trends, the log's SHA-256 and the report's ID),\n"
    "in Russian unless --lang en.\n"
    "T is a date and time (2026-12-14T03:12:45) or seconds from the first record.\n"
    "Exit codes: 0 the meter passed; 1 it failed, or the log cannot be read; 2 bad command line.\n";

constexpr std::string_view kBaselineHelp =
    "Usage: vy2 baseline create FILE [-o OUT.json] [--from T] [--to T]\n"
    "       vy2 baseline list\n"
    "       vy2 baseline remove NAME\n"
    "\n"
    "create: the baseline of a healthy meter from its log - each indicator's mean and spread\n"
    "and the spectrum's envelope - with the device ID, serial number, the log's name and\n"
    "SHA-256. Written to OUT.json, or to the baseline folder as DEVICE-SERIAL.json, where\n"
    "vy2 verify finds it. An existing file is not overwritten.\n"
    "list: the baselines in the folder; remove: deletes one by its file name.\n"
    "The folder is $XDG_DATA_HOME/spectr/baselines (~/.local/share/spectr/baselines).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};

// Options take a value ("--format csv" or "--format=csv"); "--" ends the options.
// Flags ("--analysis") take none.
Command Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
              const std::set<std::string>& flags = {}) {
    Command c;
    bool optionsDone = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsDone || a.size() < 2 || a[0] != '-') {
            c.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsDone = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            c.help = true;
            continue;
        }
        std::string name = a, value;
        bool hasValue = false;
        if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        if (flags.count(name) && !hasValue) {
            c.options[name] = "";
            continue;
        }
        if (!valueOptions.count(name)) throw UsageError("unknown option " + name);
        if (!hasValue) {
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            value = args[++i];
        }
        c.options[name] = value;
    }
    return c;
}

std::string OneFile(const Command& c) {
    if (c.positional.empty()) throw UsageError("no FILE given");
    if (c.positional.size() > 1) throw UsageError("unexpected argument " + c.positional[1]);
    return c.positional[0];
}

template <typename T>
bool ParseInt(std::string_view s, T& v) {
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && !s.empty();
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

RecordOptions RecordOptionsFrom(const Command& c) {
    if (!c.positional.empty()) throw UsageError("unexpected argument " + c.positional[0]);
    auto value = [&](const char* name) -> const std::string* {
        const auto it = c.options.find(name);
        return it == c.options.end() ? nullptr : &it->second;
    };
    auto number = [&](const char* name, long lo, long hi, const char* what) {
        long v = 0;
        if (!ParseInt(*value(name), v) || v < lo || v > hi)
            throw UsageError(std::string(name) + " must be " + what + " from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not " + Quote(*value(name)));
        return v;
    };
    auto duration = [&](const char* name) {
        const auto ms = ParseDurationMs(*value(name));
        if (!ms)
            throw UsageError(std::string(name) + " must be a duration such as 30s, 15m, 1h or 90 (seconds), " +
                             "from 1 s to 596h, not " + Quote(*value(name)));
        return *ms;
    };
    RecordOptions o;
    if (!value("--port")) throw UsageError("--port N is required");
    o.Port = static_cast<std::uint8_t>(number("--port", 1, 255, "a port number"));
    if (value("--baud"))
        o.BaudRate = static_cast<std::uint32_t>(number("--baud", kMinBaudRate, kMaxBaudRate, "a baud rate"));
    if (value("--agent-timeout"))
        o.AgentTimeoutMs = static_cast<int>(number("--agent-timeout", 1, 600000, "a time-out in ms"));
    if (value("--address")) o.NetAddr = static_cast<std::uint8_t>(number("--address", 1, 255, "a Modbus address"));
    const std::string* output = value("-o");
    if (!output || output->empty()) throw UsageError("-o FILE.vy2 is required");
    std::string name = *output;
    // As the window's save dialog: the fourth character from the end must be the dot of a
    // three-letter extension.
    if (name.size() < 4 || name[name.size() - 4] != '.') name += ".vy2";
    o.Output = std::filesystem::path(name);
    if (const std::string* size = value("--rotate-size")) {
        const auto bytes = ParseSizeMB(*size);
        if (!bytes)
            throw UsageError("--rotate-size must be megabytes such as 100 or 0.5, at least 0.00088 (one " +
                             std::string("record) and at most 1000000, not ") + Quote(*size));
        o.RotateBytes = *bytes;
    }
    if (value("--rotate-time")) o.RotateMs = duration("--rotate-time");
    if (value("--duration")) o.DurationMs = duration("--duration");
    return o;
}

// Opens FILE for reading record by record; a missing file, a FIFO or a device is a failure.
void OpenLog(LogStream& log, const std::string& path) {
    if (!log.Open(path)) throw Failure("cannot open " + path + ": " + log.message());
}

// Opens FILE for reading records by their index: the number of whole records, with a warning
// when the file ends in a partial one.
std::uint64_t OpenWholeRecords(LogStream& log, const std::string& path, std::ostream& err) {
    OpenLog(log, path);
    const std::uint64_t count = log.RecordsAtOpen();
    if (const std::uint64_t tail = log.SizeAtOpen() % kRecordSize)
        err << "vy2: warning: " << path << " ends in a partial record: " << tail
            << " bytes at the end ignored (" << count << " whole records)\n";
    return count;
}

// After a pass over the whole file: a failed read is a failure, a partial last record a
// warning (true).
bool FinishPass(const LogStream& log, const std::string& path, std::ostream& err) {
    if (log.error()) throw Failure("cannot read " + path + ": " + log.message());
    if (log.TailBytes() == 0) return false;
    err << "vy2: warning: " << path << " ends in a partial record: " << log.TailBytes()
        << " bytes at the end ignored (" << log.NextIndex() << " whole records read)\n";
    return true;
}

// An output file as a stream, opened the way every writer here opens one: never waiting on a
// FIFO, refusing a device, a socket or a directory with the reason.
class FileOutput : public std::streambuf {
public:
    explicit FileOutput(const std::string& path) : path_(std::u8string(path.begin(), path.end())) {
        if (const std::error_code ec = file_.CreateForAppending(path_))
            throw Failure("cannot create " + path + ": " + ec.message());
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    // Writes what is buffered and closes; the OS's reason, or nothing.
    std::error_code Finish() {
        if (sync() != 0) return error_;
        const std::error_code ec = file_.Close();
        return error_ ? error_ : ec;
    }

protected:
    int overflow(int ch) override {
        if (sync() != 0) return traits_type::eof();
        if (ch != traits_type::eof()) {
            *pptr() = static_cast<char>(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }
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

// An output that is the input itself would destroy the log being read.
void RefuseToOverwrite(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        throw Failure("refusing to write " + output + ": it is the log file being read");
}

// The file format of a picture from its name's extension (any case): "png", "jpeg" (.jpg,
// .jpeg) or, where the command draws one, "svg". A name the command cannot write is a usage
// error, a JPEG this build's Qt cannot write a failure: the data never disagrees with the name.
std::string PictureFormat(const std::string& output, bool svgToo) {
    std::string ext = std::filesystem::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (svgToo && ext == ".svg") return "svg";
    if (!svgToo && ext.empty()) ext = ".png"; // plot has always written a PNG under a bare name
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
        const std::string format = RasterFormatFor(ext == ".png" ? "x.png" : output);
        if (format.empty())
            throw Failure("cannot write " + output + ": this build of vy2 cannot write " +
                          (ext == ".png" ? "PNG" : "JPEG") + " (the Qt image plugin is missing)");
        return format;
    }
    throw UsageError("-o must name a " + std::string(svgToo ? ".png, .jpg or .svg" : ".png or .jpg") +
                     " file, not " + Quote(output));
}

// A record's time in a picture's caption: 14.12.2026 03:12:45 in Russian, 2026-12-14 03:12:45 in
// English; a time that is no date as the number it is.
std::string CaptionTime(double ole, bool english) {
    const std::optional<CivilTime> t = OleDateToCivil(ole);
    char buf[48];
    if (!t)
        std::snprintf(buf, sizeof buf, "%g", ole);
    else if (english)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day, t->hour,
                      t->minute, t->second);
    else
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", t->day, t->month, t->year, t->hour,
                      t->minute, t->second);
    return buf;
}

// A device ID as text for a terminal or a CSV file. Its bytes come from the file, so control
// characters (C0, DEL, and 0x98, which decodes to a C1 control) are written as \xNN with the
// byte's value, and a backslash as \\: a crafted log can send no escape sequence to a
// terminal, and the text still tells the bytes apart. `quote` escapes '"' as well.
std::string EscapedId(std::string_view cp1251, bool quote = false) {
    std::string out, plain;
    auto flush = [&] {
        out += Cp1251ToUtf8(plain);
        plain.clear();
    };
    for (char ch : cp1251) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || b == 0x98) {
            flush();
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned>(b));
            out += esc;
        } else if (ch == '\\' || (quote && ch == '"')) {
            flush();
            out += '\\';
            out += ch;
        } else {
            plain += ch;
        }
    }
    flush();
    return out;
}

// ---- info -------------------------------------------------------------------------------

struct Tally {
    std::size_t count = 0;
    std::size_t first = 0;
    void Add(std::size_t i) {
        if (count++ == 0) first = i;
    }
};

int Info(const Command& c, std::ostream& out, std::ostream& err) {
    const std::string path = OneFile(c);
    LogStream log;
    OpenLog(log, path);

    std::size_t spectrum = 0, params = 0;
    Tally otherKind, bigLen, shortSpectrum, badTime;
    double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin;
    // Distinct IDs are counted up to a bound, so that a crafted file of a different ID in
    // every record cannot make the memory grow with the file.
    constexpr std::size_t kMaxTrackedIds = 1000;
    bool moreIds = false;
    std::vector<std::pair<std::string, std::size_t>> ids; // in order of first appearance
    std::map<std::string, std::size_t, std::less<>> idIndex;
    std::size_t lastId = 0;
    while (const auto next = log.Next()) {
        const RecordView v = *next;
        const std::size_t i = static_cast<std::size_t>(log.NextIndex() - 1);
        if (v.Kind() == kKindSpectrum) {
            ++spectrum;
            if (v.ValidData().size() < kSpectrumMinDataLen) shortSpectrum.Add(i);
        } else if (v.Kind() == kKindParams) {
            ++params;
        } else {
            otherKind.Add(i);
        }
        if (v.DataLen() > kDataCapacity) bigLen.Add(i);
        const double t = v.Time();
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
    const bool partial = FinishPass(log, path, err);

    out << "file: " << path << "\n";
    out << "size: " << log.BytesRead() << " bytes\n";
    out << "records: " << log.NextIndex() << " (spectrum " << spectrum << ", parameters " << params
        << ", other " << otherKind.count << ")\n";
    if (tMin <= tMax) {
        out << "time span: " << FormatIso8601(tMin) << " .. " << FormatIso8601(tMax) << " ("
            << FormatFixed3((tMax - tMin) * 86400.0, ".") << " s)\n";
    } else {
        out << "time span: none (no record carries a valid date)\n";
    }
    out << "device IDs:";
    constexpr std::size_t kMaxIds = 20;
    for (std::size_t i = 0; i < ids.size() && i < kMaxIds; ++i)
        out << (i ? ", " : " ") << Quote(EscapedId(ids[i].first, true)) << " x"
            << ids[i].second;
    if (moreIds)
        out << ", ... (more than " << kMaxTrackedIds << " different)";
    else if (ids.size() > kMaxIds)
        out << ", ... (" << ids.size() << " different)";
    if (ids.empty()) out << " none";
    out << "\n";

    std::vector<std::string> problems;
    auto tally = [&](const Tally& t, const std::string& what) {
        if (t.count)
            problems.push_back(what + ": " + std::to_string(t.count) + " records (first: index " +
                               std::to_string(t.first) + ")");
    };
    if (partial)
        problems.push_back("partial record at the end: " + std::to_string(log.TailBytes()) +
                           " bytes ignored");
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
    return partial ? kExitPartial : kExitOk;
}

// ---- export -----------------------------------------------------------------------------

// Collects output in a large buffer and hands it to the stream in pieces: a hundred thousand
// spectrum rows are some 150 MB of text.
class Sink {
public:
    explicit Sink(std::ostream& os) : os_(os) { buf_.reserve(kFlushAt + 4096); }
    ~Sink() { Flush(); }
    Sink& operator<<(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kFlushAt) Flush();
        return *this;
    }
    Sink& operator<<(char ch) {
        buf_.push_back(ch);
        return *this;
    }
    template <typename Int>
    void Number(Int v) {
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
enum class KindFilter { Spectrum, Params, All };

// One record as the export shows it: the decoded parameters of a parameter record, the
// points of a spectrum record (when asked for and present).
struct ExportRow {
    std::uint64_t index = 0;
    std::uint8_t kind = 0;
    bool isSpectrum = false;
    std::string time;  // ISO 8601, empty when the record's time is not a date
    std::string_view deviceId;  // Windows-1251, as stored
    std::optional<DecodedParams> params;
    std::optional<SpectrumValues> points;
};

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

void CsvRow(Sink& out, const ExportRow& r, bool withParams, bool withPoints) {
    out.Number(r.index);
    out << ',' << r.time << ',';
    out.Number(static_cast<unsigned>(r.kind));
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
        row.index = log.NextIndex() - 1;
        row.kind = v.Kind();
        const bool isParams = row.kind == kKindParams;
        row.isSpectrum = row.kind == kKindSpectrum;
        // Every parameter record is decoded, shown or not: MaxFreq carries to the next one.
        if (isParams) {
            std::int32_t clock = clockOverride;
            if (clock == 0) {
                const auto dev = LookupDevice(v.DeviceIdBytes());
                clock = dev ? dev->ClockFreq : kDefaultClockFreq;
            }
            row.params = DecodeParams(v.ValidData(), clock, maxFreq, ".");
            maxFreq = row.params->MaxFreq;
        }
        if ((filter == KindFilter::Spectrum && !row.isSpectrum) || (filter == KindFilter::Params && !isParams))
            continue;
        if (row.isSpectrum && withPoints)
            row.points = SpectrumPoints(v.ValidData());
        row.time = FormatIso8601(v.Time());
        row.deviceId = v.DeviceIdBytes();
        if (format == Format::Csv) {
            CsvRow(out, row, withParams, withPoints);
        } else {
            out << (firstObject ? "\n" : ",\n");
            firstObject = false;
            JsonObject(out, row, withPoints);
        }
    }
    if (format == Format::Json) out << (firstObject ? "]\n" : "\n]\n");
}

int Export(const Command& c, std::ostream& out, std::ostream& err) {
    const std::string path = OneFile(c);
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
    std::int32_t clock = 0;
    if (auto it = c.options.find("--clock"); it != c.options.end()) {
        if (!ParseInt(it->second, clock) || clock <= 0)
            throw UsageError("--clock must be a whole number of Hz from 1 to 2147483647, not " +
                             Quote(it->second));
    }

    LogStream log;
    OpenLog(log, path);

    if (auto it = c.options.find("-o"); it != c.options.end()) {
        RefuseToOverwrite(path, it->second);
        auto output = std::make_unique<FileOutput>(it->second);
        std::ostream file(output.get());
        ExportRecords(log, format, filter, clock, file);
        if (const std::error_code ec = output->Finish())
            throw Failure("cannot write " + it->second + ": " + ec.message());
    } else {
        ExportRecords(log, format, filter, clock, out);
        out.flush();
        if (!out) throw Failure("cannot write the standard output");
    }
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

// --size WxH into width and height, each from its minimum to 16384.
void ParseSize(const Command& c, int minWidth, int minHeight, int& width, int& height) {
    const auto it = c.options.find("--size");
    if (it == c.options.end()) return;
    const std::string& s = it->second;
    const auto x = s.find_first_of("xX");
    // 16384 pixels a side keeps a picture under a gigabyte of memory.
    constexpr int kMaxSide = 16384;
    int w = 0, h = 0;
    if (x == std::string::npos || !ParseInt(std::string_view(s).substr(0, x), w) ||
        !ParseInt(std::string_view(s).substr(x + 1), h) || w < minWidth || h < minHeight || w > kMaxSide ||
        h > kMaxSide) {
        if (minWidth == 1 && minHeight == 1)
            throw UsageError("--size must be WxH with W and H from 1 to 16384, not " + Quote(s));
        throw UsageError("--size must be WxH with W from " + std::to_string(minWidth) + " and H from " +
                         std::to_string(minHeight) + " to 16384, not " + Quote(s));
    }
    width = w;
    height = h;
}

// ---- plot -------------------------------------------------------------------------------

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

int Plot(const Command& c, std::ostream& err) {
    const std::string path = OneFile(c);
    auto rec = c.options.find("--record");
    if (rec == c.options.end()) throw UsageError("--record N is required");
    std::size_t index = 0;
    if (!ParseInt(rec->second, index))
        throw UsageError("--record must be a record number from 0, not " + Quote(rec->second));
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png is required");
    RefuseToOverwrite(path, outPath->second); // before its name is judged: the log's name is no picture's
    PictureFormat(outPath->second, false);

    int width = kDesignClientWidth, height = kDesignClientHeight;
    ParseSize(c, 1, 1, width, height);

    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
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
        }
        const DecodedParams p = ParamsAtRecord(log, path, index, english ? "." : ",");
        extras->maxFreq = p.MaxFreq;
        info.flow = p.FlowText;
        info.amplitude = p.AmplitudeText;
        info.freqPercent = p.FreqPercentText;
        info.serial = p.SerialText;
        info.fileName = std::filesystem::path(path).filename().string();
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

    RefuseToOverwrite(path, outPath->second);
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
    return log.SizeAtOpen() % kRecordSize ? kExitPartial : kExitOk;
}


// ---- spectrogram, trend -----------------------------------------------------------------

// A time given on the command line: a local date and time, or seconds from the first record.
struct TimeArg {
    std::optional<double> ole;     // an OLE date
    std::optional<double> seconds; // from the first record's time
};

// "2026-12-14T03:12:45.250": 'T' or ' ' between date and time; seconds and milliseconds optional.
std::optional<double> ParseIsoTime(std::string_view s) {
    auto number = [&](std::size_t& at, std::size_t digits, int& v) {
        if (at + digits > s.size()) return false;
        for (std::size_t i = 0; i < digits; ++i)
            if (s[at + i] < '0' || s[at + i] > '9') return false;
        std::from_chars(s.data() + at, s.data() + at + digits, v);
        at += digits;
        return true;
    };
    auto expect = [&](std::size_t& at, char ch) { return at < s.size() && s[at++] == ch; };
    CivilTime t{0, 0, 0, 0, 0, 0, 0};
    std::size_t at = 0;
    if (!number(at, 4, t.year) || !expect(at, '-') || !number(at, 2, t.month) || !expect(at, '-') ||
        !number(at, 2, t.day) || at >= s.size() || (s[at] != 'T' && s[at] != ' ') || !number(++at, 2, t.hour) ||
        !expect(at, ':') || !number(at, 2, t.minute))
        return std::nullopt;
    if (at < s.size()) {
        if (!expect(at, ':') || !number(at, 2, t.second)) return std::nullopt;
        if (at < s.size()) {
            if (!expect(at, '.')) return std::nullopt;
            const std::size_t digits = s.size() - at;
            if (digits < 1 || digits > 3 || !number(at, digits, t.millisecond)) return std::nullopt;
            for (std::size_t d = digits; d < 3; ++d) t.millisecond *= 10;
        }
    }
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    const double ole = CivilToOleDate(t);
    // A day that the month does not have (30 February) comes back as another day.
    const std::optional<CivilTime> back = OleDateToCivil(ole);
    if (!back || back->year != t.year || back->month != t.month || back->day != t.day) return std::nullopt;
    return ole;
}

std::optional<TimeArg> ParseTimeArg(const std::string& s) {
    if (const auto ole = ParseIsoTime(s)) return TimeArg{ole, std::nullopt};
    double seconds = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), seconds, std::chars_format::fixed);
    if (!s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(seconds) &&
        seconds >= 0)
        return TimeArg{std::nullopt, seconds};
    return std::nullopt;
}

// The MaxFreq a parameter record before `first` left, as the window would have it: the nearest
// one that sets it, looked for a bounded way back.
double MaxFreqBefore(LogStream& log, const std::string& path, std::uint64_t first) {
    constexpr std::uint64_t kLookBack = 4096;
    for (std::uint64_t i = first; i > 0 && first - i < kLookBack; --i) {
        const auto v = log.ReadAt(i - 1);
        if (!v) {
            if (log.error()) throw Failure("cannot read " + path + ": " + log.message());
            return 0;
        }
        if (v->Kind() != kKindParams) continue;
        const auto dev = LookupDevice(v->DeviceIdBytes());
        const double f = DecodeParams(v->ValidData(), dev ? dev->ClockFreq : kDefaultClockFreq, 0, ".").MaxFreq;
        if (f > 0) return f;
    }
    return 0;
}

// The records [first, end) that --from and --to of `c` select from the `count` records of `log`.
std::pair<std::uint64_t, std::uint64_t> RecordRange(const Command& c, LogStream& log, const std::string& path,
                                                    std::uint64_t count) {
    std::optional<TimeArg> from, to;
    for (auto [name, arg] : {std::pair{"--from", &from}, std::pair{"--to", &to}}) {
        if (auto it = c.options.find(name); it != c.options.end()) {
            *arg = ParseTimeArg(it->second);
            if (!*arg)
                throw UsageError(std::string(name) + " must be a date and time such as 2026-12-14T03:12:45, or seconds "
                                 "from the first record such as 90, not " + Quote(it->second));
        }
    }
    if (from && to && from->ole.has_value() == to->ole.has_value() &&
        (from->ole ? *from->ole > *to->ole : *from->seconds > *to->seconds))
        throw UsageError("--from must not be later than --to");

    // Times to OLE dates: seconds count from the first record's time.
    auto oleOf = [&](const TimeArg& t) {
        if (t.ole) return *t.ole;
        const auto v = log.ReadAt(0);
        if (!v) throw Failure("cannot read " + path + ": " + log.message());
        if (!OleDateToCivil(v->Time()))
            throw Failure("the first record of " + path +
                          " carries no date, so seconds cannot count from it; give a date and time");
        return v->Time() + *t.seconds / 86400.0;
    };
    std::uint64_t first = 0, end = count;
    std::optional<double> fromOle, toOle;
    if (from) fromOle = oleOf(*from);
    if (to) toOle = oleOf(*to);
    if (fromOle && toOle && *fromOle > *toOle) throw UsageError("--from must not be later than --to");
    if (fromOle) {
        const auto f = FirstRecordFrom(log, count, *fromOle);
        if (!f) throw Failure("cannot read " + path + ": " + log.message());
        first = *f;
    }
    if (toOle) {
        const auto e = FirstRecordFrom(log, count, *toOle, true);
        if (!e) throw Failure("cannot read " + path + ": " + log.message());
        end = *e;
    }
    // A time as a date, or, beyond the dates a record can carry (seconds that run past the
    // year 9999), as the option the user gave.
    auto timeText = [&](const char* name, double ole) {
        const std::string iso = FormatIso8601(ole);
        return iso.empty() ? std::string(name) + " " + Quote(c.options.at(name)) + " (beyond any date a record carries)"
                           : iso;
    };
    if (first >= end)
        throw Failure("no record of " + path + " lies " +
                      (fromOle && toOle ? "between " + timeText("--from", *fromOle) + " and " + timeText("--to", *toOle)
                       : fromOle        ? "at or after " + timeText("--from", *fromOle)
                                        : "at or before " + timeText("--to", *toOle)));
    return {first, end};
}

int OverviewPicture(const Command& c, OverviewKind kind, std::ostream& err) {
    const std::string path = OneFile(c);
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png, -o OUT.jpg or -o OUT.svg is required");
    const bool svg = PictureFormat(outPath->second, true) == "svg";
    if (svg && !CanWriteSvg()) throw Failure("this build of vy2 cannot write SVG (Qt SVG is missing)");
    int width = 1024, height = 400;
    ParseSize(c, 200, 120, width, height);
    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
    if (count == 0) throw Failure(path + " holds no records");

    // Plain variables: a lambda below takes them, which clang 14 does not allow for bindings.
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    const double maxFreq = MaxFreqBefore(log, path, first);

    RefuseToOverwrite(path, outPath->second);
    std::unique_ptr<OverviewScan> scan;
    std::string error;
    const bool written = WriteOverviewPicture(
        kind, width, height, outPath->second, svg,
        [&](std::size_t columns) -> const OverviewData& {
            scan = std::make_unique<OverviewScan>(columns, 0);
            if (!scan->Run(path, first, end - first, maxFreq))
                throw Failure("cannot read " + path + ": " + scan->error());
            return scan->data();
        },
        error);
    if (!written) throw Failure("cannot write " + outPath->second + ": " + error);
    return log.SizeAtOpen() % kRecordSize ? kExitPartial : kExitOk;
}

// Feeds records [first, end) of the log to `w`.
void FeedLog(diag::WindowAnalysis& w, LogStream& log, const std::string& path, std::uint64_t first, std::uint64_t end) {
    while (log.NextIndex() < end) {
        const auto v = log.Next();
        if (!v) break;
        if (log.NextIndex() - 1 < first) continue;
        w.addRecord(*v);
    }
    if (log.error()) throw Failure("cannot read " + path + ": " + log.message());
}

// The indicators of records [first, end) of the log.
diag::WindowResult AnalyseLog(LogStream& log, const std::string& path, std::uint64_t first, std::uint64_t end,
                              bool keepSpectra) {
    diag::WindowAnalysis w;
    w.keepSpectra(keepSpectra);
    w.reserve(static_cast<std::size_t>(end - first));
    FeedLog(w, log, path, first, end);
    return w.finishTakingSpectra();
}

std::string ReadTextFile(const std::string& path, std::size_t limit) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw Failure(path + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) throw Failure(path + " is too large for a baseline");
    }
    return text;
}

// Writes a new file; an existing one is left alone.
void WriteNewFile(const std::string& path, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) throw Failure("refusing to overwrite " + path + ": it exists");
    std::ofstream out(path, std::ios::binary);
    if (!out || !(out << text) || !(out.flush()))
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !(out.flush()))
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
}

std::string Figure(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

diag::VerifyOptions VerifyOptionsFrom(const Command& c) {
    diag::VerifyOptions options;
    if (auto it = c.options.find("-k"); it != c.options.end()) {
        double k = 0;
        const auto res = std::from_chars(it->second.data(), it->second.data() + it->second.size(), k);
        if (res.ec != std::errc() || res.ptr != it->second.data() + it->second.size() || !(k > 0 && k <= 100))
            throw UsageError("-k must be a number above 0 and at most 100, not " + Quote(it->second));
        options.k = k;
    }
    return options;
}

// The report's language: the one --lang chose for every command (Russian by default).
Language LanguageFrom(const Command&) { return PictureLanguage(); }

// The baseline given with --baseline, read before the log so that a bad one stops at once.
std::optional<diag::Baseline> GivenBaseline(const Command& c, std::string& baselinePath) {
    const auto it = c.options.find("--baseline");
    if (it == c.options.end()) return std::nullopt;
    baselinePath = it->second;
    std::string why;
    auto baseline = BaselineFromJson(ReadTextFile(baselinePath, 16u << 20), why);
    if (!baseline) throw Failure(baselinePath + ": " + why);
    return baseline;
}

// Without --baseline: the baseline kept for the window's meter, if any, with a note when there
// is none and a warning when the given one is of another meter.
void FindBaseline(const diag::WindowResult& w, std::optional<diag::Baseline>& baseline, std::string& baselinePath,
                  std::ostream& err) {
    if (!baseline) {
        diag::Baseline identity;
        identity.deviceId = w.deviceId;
        identity.serial = w.serial;
        const std::string candidate = BaselineFolder() + "/" + BaselineFileName(identity);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::string why;
            baseline = BaselineFromJson(ReadTextFile(candidate, 16u << 20), why);
            if (!baseline) throw Failure(candidate + ": " + why);
            baselinePath = candidate;
        } else {
            err << "vy2: no baseline for this meter (" << candidate << "): absolute limits only\n";
        }
    }
    if (baseline && (baseline->deviceId != w.deviceId || baseline->serial != w.serial))
        err << "vy2: warning: the baseline was made for device " << Quote(Cp1251ToUtf8(baseline->deviceId))
            << " serial " << (baseline->serial ? std::to_string(*baseline->serial) : "?") << ", the log is of "
            << Quote(Cp1251ToUtf8(w.deviceId)) << " serial " << (w.serial ? std::to_string(*w.serial) : "?") << "\n";
}

int Verify(const Command& c, std::ostream& out, std::ostream& err) {
    const std::string path = OneFile(c);
    const diag::VerifyOptions options = VerifyOptionsFrom(c);
    const Language language = LanguageFrom(c);
    std::string baselinePath;
    std::optional<diag::Baseline> baseline = GivenBaseline(c, baselinePath);
    std::string jsonPath, pdfPath;
    if (auto it = c.options.find("--json"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("--json needs a file name");
        jsonPath = it->second;
        RefuseToOverwrite(path, jsonPath);
    }
    if (auto it = c.options.find("-o"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("-o needs a file name");
        pdfPath = it->second;
        RefuseToOverwrite(path, pdfPath);
        if (pdfPath == jsonPath) throw UsageError("-o and --json must name different files");
    }

    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    diag::WindowAnalysis analysis;
    analysis.keepSpectra(true);
    analysis.reserve(static_cast<std::size_t>(end - first));
    FeedLog(analysis, log, path, first, end);
    const diag::WindowResult w = analysis.finishTakingSpectra();
    FindBaseline(w, baseline, baselinePath, err);

    const diag::Verdict v = diag::verify(w, baseline ? &*baseline : nullptr, options);

    out << "Log:       " << path << " (records " << first << " to " << end - 1 << ": " << w.spectra << " spectra, "
        << w.params << " parameter blocks)\n";
    if (OleDateToCivil(w.firstTime) && OleDateToCivil(w.lastTime))
        out << "Time:      " << FormatIso8601(w.firstTime) << " - " << FormatIso8601(w.lastTime) << "\n";
    out << "Device:    " << EscapedId(w.deviceId) << ", serial " << (w.serial ? std::to_string(*w.serial) : "?")
        << "\n";
    out << "Baseline:  " << (baseline ? baselinePath : "none (absolute limits only)") << "\n\n";
    out << "indicator            value       low         high        verdict\n";
    for (const diag::Check& ch : v.checks) {
        char line[160];
        std::snprintf(line, sizeof line, "%-20s %-11s %-11s %-11s %s\n",
                      std::string(diag::indicatorInfo(ch.indicator).name).c_str(), Figure(ch.value).c_str(),
                      ch.low ? Figure(*ch.low).c_str() : "-", ch.high ? Figure(*ch.high).c_str() : "-",
                      ch.pass ? "pass" : "FAIL");
        out << line;
    }
    for (std::size_t i = 0; i < diag::kIndicatorCount; ++i) {
        const auto ind = static_cast<diag::Indicator>(i);
        const bool judged = std::any_of(v.checks.begin(), v.checks.end(),
                                        [&](const diag::Check& ch) { return ch.indicator == ind; });
        if (!judged && w[ind].n > 0) {
            char line[160];
            std::snprintf(line, sizeof line, "%-20s %-11s %-11s %-11s %s\n",
                          std::string(diag::indicatorInfo(ind).name).c_str(), Figure(w[ind].mean).c_str(), "-", "-",
                          "(reported)");
            out << line;
        }
    }
    if (v.envelopeShare)
        out << "\nInside the baseline's envelope: " << Figure(*v.envelopeShare * 100) << " % of the spectra ("
            << (v.envelopePass ? "pass" : "FAIL") << ")\n";
    out << "\nVerdict:   " << (v.pass ? "PASS" : "FAIL") << " - " << diag::ne107Letter(v.category) << " ("
        << diag::ne107Name(v.category) << "): " << v.reason << "\n";

    if (!jsonPath.empty() || !pdfPath.empty()) {
        std::string why;
        const auto sha = Sha256OfFile(path, why);
        if (!sha) throw Failure("cannot read " + path + ": " + why);
        const ReportIdentity id{path, *sha, baselinePath, SPECTR_VERSION, NowIso()};
        if (!jsonPath.empty()) WriteFile(jsonPath, VerdictToJson(w, v, baseline ? &*baseline : nullptr, id));
        if (!pdfPath.empty()) {
            report::ReportContent content;
            content.window = &w;
            content.verdict = &v;
            content.baseline = baseline ? &*baseline : nullptr;
            content.toolVersion = id.toolVersion;
            content.logPath = path;
            content.logSha256 = id.logSha256;
            content.baselinePath = baselinePath;
            content.reportId = ReportId(id);
            content.created = id.created;
            for (const diag::Indicator ind : report::ReportTrendIndicators())
                content.trends.push_back(report::MakeTrend(analysis, w, content.baseline, options, ind));
            if (!report::WriteReportPdf(content, language, pdfPath, why))
                throw Failure("cannot write " + pdfPath + ": " + why);
        }
    }
    FinishPass(log, path, err);
    return v.pass ? kExitOk : kExitFailed;
}

// vy2 trend --indicator NAME: one indicator of every record with its limits for one record.
int IndicatorTrendCommand(const Command& c, std::ostream& out, std::ostream& err) {
    const std::string path = OneFile(c);
    const std::string& name = c.options.at("--indicator");
    const auto indicator = diag::indicatorByName(name);
    if (!indicator || !diag::indicatorInfo(*indicator).perRecord) {
        std::string names;
        for (std::size_t i = 0; i < diag::kIndicatorCount; ++i)
            if (diag::indicatorInfo(static_cast<diag::Indicator>(i)).perRecord)
                names += (names.empty() ? "" : ", ") + std::string(diag::indicatorInfo(static_cast<diag::Indicator>(i)).name);
        throw UsageError("--indicator must be one of " + names + ", not " + Quote(name));
    }
    auto outPath = c.options.find("-o");
    if (outPath == c.options.end() || outPath->second.empty())
        throw UsageError("-o OUT.png or -o OUT.svg is required");
    std::string ext = std::filesystem::path(outPath->second).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (ext != ".png" && ext != ".svg")
        throw UsageError("-o must name a .png or .svg file, not " + Quote(outPath->second));
    const bool svg = ext == ".svg";
    if (svg && !CanWriteSvg()) throw Failure("this build of vy2 cannot write SVG (Qt SVG is missing)");
    int width = 1024, height = 400;
    ParseSize(c, 200, 120, width, height);
    const diag::VerifyOptions options = VerifyOptionsFrom(c);
    const Language language = LanguageFrom(c);
    std::string baselinePath;
    std::optional<diag::Baseline> baseline = GivenBaseline(c, baselinePath);
    RefuseToOverwrite(path, outPath->second);

    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    diag::WindowAnalysis analysis;
    FeedLog(analysis, log, path, first, end);
    const diag::WindowResult w = analysis.finish();
    FindBaseline(w, baseline, baselinePath, err);
    const report::IndicatorTrend trend =
        report::MakeTrend(analysis, w, baseline ? &*baseline : nullptr, options, *indicator);
    if (trend.points.empty()) err << "vy2: no record of " << path << " gives " << name << "\n";
    std::string why;
    if (!report::WriteIndicatorTrendPicture(trend, language, width, height, outPath->second, svg, why))
        throw Failure("cannot write " + outPath->second + ": " + why);
    out << name << ": " << trend.points.size() << " values";
    if (trend.low || trend.high)
        out << ", limits " << (trend.low ? Figure(*trend.low) : "-") << " to " << (trend.high ? Figure(*trend.high) : "-")
            << ", " << report::OutsideCount(trend) << " outside";
    else
        out << ", no limits";
    out << "\n";
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

int BaselineCommand(const Command& c, std::ostream& out, std::ostream& err) {
    if (c.positional.empty()) throw UsageError("baseline needs create, list or remove");
    const std::string& what = c.positional[0];
    const std::string folder = BaselineFolder();
    if (what == "list") {
        if (c.positional.size() > 1) throw UsageError("unexpected argument " + c.positional[1]);
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.is_regular_file() && e.path().extension() == ".json") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string why;
            const auto b = BaselineFromJson(ReadTextFile(folder + "/" + n, 16u << 20), why);
            if (!b) {
                out << n << "  (unreadable: " << why << ")\n";
                continue;
            }
            out << n << "  device " << EscapedId(b->deviceId) << ", serial "
                << (b->serial ? std::to_string(*b->serial) : "?") << ", " << b->records << " records, made "
                << b->created << " from " << b->sourceLog << "\n";
        }
        if (names.empty()) err << "vy2: no baselines in " << folder << "\n";
        return kExitOk;
    }
    if (what == "remove") {
        if (c.positional.size() != 2) throw UsageError("baseline remove needs one NAME");
        const std::string& name = c.positional[1];
        if (name.find('/') != std::string::npos || name == "." || name == ".." || name.empty())
            throw UsageError("NAME is a file name in the baseline folder, not a path: " + Quote(name));
        std::error_code ec;
        if (!std::filesystem::remove(folder + "/" + name, ec))
            throw Failure("cannot remove " + folder + "/" + name + ": " + (ec ? ec.message() : "no such baseline"));
        return kExitOk;
    }
    if (what != "create") throw UsageError("unknown baseline command " + Quote(what));
    if (c.positional.size() != 2) throw UsageError(c.positional.size() < 2 ? "no FILE given" : "unexpected argument " + c.positional[2]);
    const std::string path = c.positional[1];
    LogStream log;
    const std::uint64_t count = OpenWholeRecords(log, path, err);
    if (count == 0) throw Failure(path + " holds no records");
    // Plain variables: a lambda below takes them, which clang 14 does not allow for bindings.
    const auto range = RecordRange(c, log, path, count);
    const std::uint64_t first = range.first, end = range.second;
    const diag::WindowResult w = AnalyseLog(log, path, first, end, false);
    if (w.spectra < 10 || w.params < 10)
        throw Failure("too few records for a baseline: " + std::to_string(w.spectra) + " spectra and " +
                      std::to_string(w.params) + " parameter blocks (at least 10 of each)");
    diag::Baseline b = diag::baselineFrom(w);
    std::string why;
    const auto sha = Sha256OfFile(path, why);
    if (!sha) throw Failure("cannot read " + path + ": " + why);
    b.sourceSha256 = *sha;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    b.sourceLog = ec ? path : absolute.string();
    b.created = NowIso();
    std::string outPath;
    if (auto it = c.options.find("-o"); it != c.options.end()) {
        if (it->second.empty()) throw UsageError("-o needs a file name");
        outPath = it->second;
        RefuseToOverwrite(path, outPath);
    } else {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw Failure("cannot create " + folder + ": " + ec.message());
        outPath = folder + "/" + BaselineFileName(b);
    }
    WriteNewFile(outPath, BaselineToJson(b));
    out << "Baseline of device " << EscapedId(b.deviceId) << ", serial " << (b.serial ? std::to_string(*b.serial) : "?")
        << " from " << w.records << " records written to " << outPath << "\n";
    return FinishPass(log, path, err) ? kExitPartial : kExitOk;
}

} // namespace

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
std::string HelpPointer(std::string_view command) {
    return "Try 'vy2 " + (command.empty() ? std::string() : std::string(command) + " ") + "--help' for more information.\n";
}

// Takes "--lang CODE" or "--lang=CODE" out of the command line, wherever it stands before "--".
// Nothing: Russian, as the window (the system's locale never chooses).
static std::optional<Language> TakeLanguage(std::vector<std::string>& args, std::string& problem) {
    std::optional<Language> chosen;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--") break;
        std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        const std::size_t before = rest.size();
        const LanguageOption option = TakeLanguageOption(rest);
        if (!option.given) {
            ++i;
            continue;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i + before - rest.size()));
        chosen = LanguageFromCode(option.code);
        if (!chosen) {
            problem = option.code.empty() ? "--lang needs a language: ru or en"
                                          : "--lang must be ru or en, not " + Quote(option.code);
            return std::nullopt;
        }
    }
    return chosen;
}

int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args = argsIn;
    std::string languageProblem;
    const Language language = TakeLanguage(args, languageProblem).value_or(Language::Russian);
    if (!languageProblem.empty()) {
        err << "vy2: " << languageProblem << "\n" << HelpPointer({});
        return kExitUsage;
    }
    // The pictures' texts and the log files' messages in that language; vy2's own are English.
    SetPictureLanguage(language);
    SetLogTextLanguage(language);
    if (args.empty()) {
        err << "vy2: no command given\n" << HelpPointer({});
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        out << kMainHelp;
        return kExitOk;
    }
    if (cmd == "--version") {
        out << "vy2 " << SPECTR_VERSION << "\n";
        return kExitOk;
    }
    std::string_view help;
    try {
        if (cmd == "info") {
            help = kInfoHelp;
            const Command c = Parse(args, {});
            if (c.help) return out << kInfoHelp, kExitOk;
            return Info(c, out, err);
        }
        if (cmd == "export") {
            help = kExportHelp;
            const Command c = Parse(args, {"--format", "--kind", "--clock", "-o"});
            if (c.help) return out << kExportHelp, kExitOk;
            return Export(c, out, err);
        }
        if (cmd == "plot") {
            help = kPlotHelp;
            const Command c = Parse(args, {"--record", "--size", "-o", "--reference"}, {"--analysis"});
            if (c.help) return out << kPlotHelp, kExitOk;
            return Plot(c, err);
        }
        if (cmd == "scan")
            return RunScan(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
        if (cmd == "record") {
            help = kRecordHelp;
            const Command c = Parse(args, {"--port", "--baud", "--address", "-o", "--rotate-size", "--rotate-time", "--agent-timeout",
                                           "--duration", "--publish", "--publish-format", "--publish-ca",
                                           "--publish-password-file"});
            if (c.help) return out << kRecordHelp, kExitOk;
            const RecordOptions options = RecordOptionsFrom(c);
            BrokerArgs broker;
            for (auto [name, slot] : {std::pair{"--publish", &broker.url}, std::pair{"--publish-format", &broker.format},
                                      std::pair{"--publish-ca", &broker.ca},
                                      std::pair{"--publish-password-file", &broker.passwordFile}})
                if (const auto it = c.options.find(name); it != c.options.end()) *slot = it->second;
            if (!broker.url) {
                if (broker.format || broker.ca || broker.passwordFile)
                    throw UsageError("--publish-format, --publish-ca and --publish-password-file go with --publish URL");
                return RunRecord(options, out, err);
            }
#ifdef SPECTR_HAVE_PUBLISH
            std::string usage, failure;
            const auto publishing = PublishOptionsFrom(broker, usage, failure);
            if (!publishing) {
                if (!failure.empty()) throw Failure(failure);
                throw UsageError(usage);
            }
            return RunRecord(options, out, err, &*publishing);
#else
            throw Failure("this vy2 is built without MQTT publishing (libmosquitto)");
#endif
        }
#ifdef SPECTR_HAVE_PUBLISH
        if (cmd == "publish") return RunPublish(args, out, err);
#endif
        if (cmd == "verify") {
            help = kVerifyHelp;
            const Command c = Parse(args, {"--baseline", "--from", "--to", "--json", "-k", "-o"});
            if (c.help) return out << kVerifyHelp, kExitOk;
            return Verify(c, out, err);
        }
        if (cmd == "baseline") {
            help = kBaselineHelp;
            const Command c = Parse(args, {"-o", "--from", "--to"});
            if (c.help) return out << kBaselineHelp, kExitOk;
            return BaselineCommand(c, out, err);
        }
        if (cmd == "spectrogram" || cmd == "trend") {
            const bool spectrogram = cmd == "spectrogram";
            help = spectrogram ? kSpectrogramHelp : kTrendHelp;
            const Command c = spectrogram ? Parse(args, {"-o", "--from", "--to", "--size"})
                                          : Parse(args, {"-o", "--from", "--to", "--size", "--indicator", "--baseline",
                                                         "-k"});
            if (c.help) return out << help, kExitOk;
            if (c.options.count("--indicator")) return IndicatorTrendCommand(c, out, err);
            for (const char* only : {"--baseline", "-k"})
                if (c.options.count(only)) throw UsageError(std::string(only) + " goes with --indicator");
            return OverviewPicture(c, spectrogram ? OverviewKind::Spectrogram : OverviewKind::Trend, err);
        }
        throw UsageError("unknown command " + Quote(cmd));
    } catch (const UsageError& e) {
        err << "vy2: " << e.what() << "\n" << HelpPointer(help.empty() ? std::string_view() : std::string_view(cmd));
        return kExitUsage;
    } catch (const Failure& e) {
        err << "vy2: " << e.what() << "\n";
        return kExitFailed;
    } catch (const std::exception& e) {
        err << "vy2: " << e.what() << "\n";
        return kExitFailed;
    }
}

} // namespace spectr::vy2
