/*
 * The command-line front end of vy2. Run takes the argument list and removes every --lang option
 * that stands before "--". It passes the chosen language to the picture and log-text code, then
 * dispatches on the first word to info, export, plot, scan, record, publish, verify, baseline,
 * spectrogram or trend. Most commands declare their options to Parse and print their help text
 * when it reports --help. Errors travel as exceptions caught at one place in Run. UsageError gives
 * kExitUsage and a pointer to the right help; Failure or any other std::exception gives
 * kExitFailed. The record command's options are checked and converted into RecordOptions before
 * recording starts. MQTT publishing exists only when SPECTR_HAVE_PUBLISH is defined.
 */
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
#include "agentlink/LineSetting.h"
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
// Fallback when the build defines no version; "vy2 --version" then prints "vy2 0".
#define SPECTR_VERSION "0"
#endif

#include "tools/vy2/Vy2Common.h"

namespace spectr::vy2 {
namespace {

// Printed for "-h", "--help" or "help" given as the first word, with exit code kExitOk.
constexpr std::string_view kMainHelp =
    "vy2 - record, inspect, export and plot Spectr log files (.vy2)\n"
    "\n"
    "Usage:\n"
    "  vy2 info FILE\n"
    "  vy2 export FILE [--format csv|json] [--kind spectrum|params|all] [--clock HZ] [-o OUT]\n"
    "  vy2 plot FILE --record N [--size WxH] [--analysis] [--reference FILE:RECORD]\n"
    "           -o OUT.png|OUT.jpg\n"
    "  vy2 scan --port N [--baud LIST] [--parity LIST] [--address RANGE] [--quick] [--json]\n"
    "  vy2 record --port N [--baud B] [--parity P] [--address A[,A...]] -o FILE.vy2 [--rotate-size MB]\n"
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
    "FILE of info, export, plot, spectrogram, trend and verify may be several files: they\n"
    "are read as one log, in the order of their first records' times. One name of a rotation\n"
    "set (night-001.vy2, as vy2 record --rotate-size/--rotate-time names its files) stands\n"
    "for the whole set: every NAME-NNN.vy2 of its folder. A file of a set that is missing,\n"
    "empty or damaged is named in a warning and left out; the rest is read.\n"    "Record numbers count on from one file to the next.\n"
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
    "2 bad command line; 3 done, but the file ends in a partial record (ignored), or a file\n"
    "of a set was left out or cut short.\n";

// Printed by "vy2 info --help"; it is also kept in Run's help variable, so that a usage error in
// info points to "vy2 info --help".
constexpr std::string_view kInfoHelp =
    "Usage: vy2 info FILE\n"
    "\n"
    "Prints the number of records by kind (3 spectrum, 1 parameters), the time span, the\n"
    "device identifications and any problems: a partial record at the end, kinds other than\n"
    "1 and 3, a valid length (DataLen) above 606, spectrum records too short to draw, times\n"
    "that are not dates. Control characters in device IDs are shown as \\xNN, a backslash\n"
    "as \\\\ and a quote as \\\".\n";

// Printed by "vy2 export --help". The options named here are the ones Run declares to Parse for
// export.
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

// Printed by "vy2 plot --help". --analysis is the one option of plot that Run declares as taking
// no value.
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

// Printed by "vy2 record --help". The ranges it states for --port, --baud and --agent-timeout are
// the ones RecordOptionsFrom enforces.
constexpr std::string_view kRecordHelp =
    "Usage: vy2 record --port N [--baud B] [--parity P] [--address A[,A...]] -o FILE.vy2\n"
    "                  [--rotate-size MB] [--rotate-time T] [--duration T] [--agent-timeout MS]\n"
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
    "  --parity P        parity and stop bits: 8N1, 8E1, 8O1 or 8N2 (default: the port's own);\n"
    "                    an agent without the line settings extension keeps 8N1\n"
    "  --address A       the meter's Modbus address, 1 to 255 (default 36); several meters\n"
    "                    on the port: a list and ranges such as 17,36 or 1-50,60\n"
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
    "Several meters (--address 17,36): each is recorded into a file of its own with its\n"
    "address before the extension, night.vy2 gives night-a17.vy2 and night-a36.vy2 (rotated:\n"
    "night-a17-001.vy2, ...), with its own rotation and publishing. The agent serves the\n"
    "meters in turn, one request at a time on the port. A meter that leaves 3 requests in a\n"
    "row unanswered is reported (\"not answering since ...\") and asked only every 30 s\n"
    "until it answers, so that its time-outs do not hold up the others. The progress names\n"
    "each meter (a line per meter a minute); the last lines give each meter's records and\n"
    "name those that never answered. A failure of one meter's file ends the recording.\n"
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
    "Several meters publish each under its own serial, over a connection of its own.\n"
    "Exit codes: 0 recorded until stopped or the duration's end; 1 the file cannot be\n"
    "created or written, no agent could be reached, or the link to it could not be\n"
    "restored; 2 bad command line.\n";
// What spectrogram and trend have in common, at the end of both helps.
#define VY2_OVERVIEW_HELP \
    "\n" \
    "The picture is the one the overview window of Spectr shows (without its colour bar), one\n" \
    "column per pixel across; where more records than pixels share a column, the column keeps\n" \
    "their largest values, so that a short event is not averaged away. Red marks in a thin\n" \
    "strip under the spectrogram (under the trend bands) show gaps (more than 10 s between two\n" \
    "records), clear of the data; the time axis runs below. The file is read once, block by\n" \
    "block: memory follows the picture's size, not the file's.\n" \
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

// VY2_OVERVIEW_HELP is a string literal, so it is joined to this text at compile time and both
// constants stay constexpr.
constexpr std::string_view kSpectrogramHelp =
    "Usage: vy2 spectrogram FILE -o OUT.png|OUT.jpg|OUT.svg [--from T] [--to T] [--size WxH]\n"
    "\n"
    "Draws the spectrogram of the log: time across, frequency up (kHz or Hz once a parameter\n"
    "record gives MaxFreq, point numbers otherwise), the amplitude as colour on the viridis\n"
    "map with a log scale. Default size 1024x400.\n" VY2_OVERVIEW_HELP;

// Shares the same tail as the spectrogram help. Only trend also declares --indicator, --baseline
// and -k to Parse.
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

// Printed by "vy2 verify --help"; the options Run declares for verify are --baseline, --from,
// --to, --json, -k and -o.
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

// One help for the three forms create, list and remove; which one runs is left to BaselineCommand.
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

// Turns a parsed record command into RecordOptions, or throws UsageError naming the option and
// quoting the value given. Options left out keep the defaults of RecordOptions. Any positional
// argument is refused, because record takes everything through options.
RecordOptions RecordOptionsFrom(const Command& c) {
    if (!c.positional.empty()) throw UsageError("unexpected argument " + c.positional[0]);
    // Returns a pointer to the option's text, or nullptr when the option was not given. The number
    // and duration helpers dereference it, so they are only called after that option has been
    // found present.
    auto value = [&](const char* name) -> const std::string* {
        const auto it = c.options.find(name);
        return it == c.options.end() ? nullptr : &it->second;
    };
    // Parses an integer and checks it against an inclusive range. For example, "--port 300" passes
    // ParseInt but fails because 300 > 255, giving "--port must be a port number from 1 to 255,
    // not " followed by the quoted value.
    auto number = [&](const char* name, long lo, long hi, const char* what) {
        long v = 0;
        if (!ParseInt(*value(name), v) || v < lo || v > hi)
            throw UsageError(std::string(name) + " must be " + what + " from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + ", not " + Quote(*value(name)));
        return v;
    };
    // ParseDurationMs yields milliseconds, or nothing for text it does not accept. The message
    // lists the forms the help documents.
    auto duration = [&](const char* name) {
        const auto ms = ParseDurationMs(*value(name));
        if (!ms)
            throw UsageError(std::string(name) + " must be a duration such as 30s, 15m, 1h or 90 (seconds), " +
                             "from 1 s to 596h, not " + Quote(*value(name)));
        return *ms;
    };
    RecordOptions o;
    // Checked before number() is called, since number() would dereference a null pointer for a
    // missing --port.
    if (!value("--port")) throw UsageError("--port N is required");
    // The narrowing cast loses nothing, because number() has already limited the value to 1..255.
    o.Port = static_cast<std::uint8_t>(number("--port", 1, 255, "a port number"));
    if (value("--baud"))
        o.BaudRate = static_cast<std::uint32_t>(number("--baud", kMinBaudRate, kMaxBaudRate, "a baud rate"));
    // LineSettingFrom only validates the text here; the text itself, not the parsed setting, is
    // what is stored. With no --parity, Line keeps its default.
    if (const std::string* line = value("--parity")) {
        if (!agentlink::LineSettingFrom(*line))
            throw UsageError("--parity must be 8N1, 8E1, 8O1 or 8N2, not " + Quote(*line));
        o.Line = *line;
    }
    // The upper bound of 600000 fits an int, so the cast cannot overflow.
    if (value("--agent-timeout"))
        o.AgentTimeoutMs = static_cast<int>(number("--agent-timeout", 1, 600000, "a time-out in ms"));
    // ParseAddressList either returns the addresses or fills why with the reason, which goes into
    // the message in parentheses.
    if (const std::string* addresses = value("--address")) {
        std::string why;
        const auto list = ParseAddressList(*addresses, &why);
        if (!list)
            throw UsageError("--address must be a Modbus address from 1 to 255, or a list such as 17,36 or 1-50 (" +
                             why + "), not " + Quote(*addresses));
        // One address such as "36" sets NetAddr to 36. A list such as "17,36" has two entries and
        // goes to NetAddrs instead, which selects recording into one file per meter.
        if (list->size() == 1)
            o.NetAddr = list->front();
        else
            o.NetAddrs = *list;
    }
    const std::string* output = value("-o");
    // An empty -o value is refused as well as a missing one. Without this check the extension rule
    // below would turn "" into ".vy2".
    if (!output || output->empty()) throw UsageError("-o FILE.vy2 is required");
    std::string name = *output;
    // As the window's save dialog: the fourth character from the end must be the dot of a
    // three-letter extension.
    if (name.size() < 4 || name[name.size() - 4] != '.') name += ".vy2";
    // Worked through the check above: "night" becomes "night.vy2" and "night.log" stays as it is.
    // "a.b" is shorter than four characters and becomes "a.b.vy2". "data.json" has no dot fourth
    // from the end, so it becomes "data.json.vy2".
    o.Output = std::filesystem::path(name);
    // ParseSizeMB returns bytes. The stated minimum of 0.00088 MB is 880 bytes, the size of one
    // record.
    if (const std::string* size = value("--rotate-size")) {
        const auto bytes = ParseSizeMB(*size);
        if (!bytes)
            throw UsageError("--rotate-size must be megabytes such as 100 or 0.5, at least 0.00088 (one " +
                             std::string("record) and at most 1000000, not ") + Quote(*size));
        o.RotateBytes = *bytes;
    }
    // Both --rotate-time and --duration go through the same duration parser and are stored in
    // milliseconds.
    if (value("--rotate-time")) o.RotateMs = duration("--rotate-time");
    if (value("--duration")) o.DurationMs = duration("--duration");
    return o;
}

} // namespace


// With an empty command this gives "Try 'vy2 --help' ...", otherwise for example "Try 'vy2 export
// --help' ...". It ends in a newline so callers can write it straight after their own message
// line.
std::string HelpPointer(std::string_view command) {
    return "Try 'vy2 " + (command.empty() ? std::string() : std::string(command) + " ") + "--help' for more information.\n";
}

// Takes "--lang CODE" or "--lang=CODE" out of the command line, wherever it stands before "--".
// Nothing: Russian, as the window (the system's locale never chooses).
static std::optional<Language> TakeLanguage(std::vector<std::string>& args, std::string& problem) {
    // At each position the tail of args is copied into rest and offered to TakeLanguageOption. The
    // number of words it took, before minus rest.size(), is then erased from args starting at i. i
    // is not advanced after an erase, so the word that moves into place is examined next. Because
    // the loop goes on, a later --lang overrides an earlier one. An unknown or empty code stops
    // the scan at once and sets problem.
    std::optional<Language> chosen;
    for (std::size_t i = 0; i < args.size();) {
        // Words after "--" are never scanned, so an argument such as a file named "--lang" behind
        // it stays in place.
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

// Works on a copy of the arguments because TakeLanguage removes words from them. Returns the
// process exit code. Help and results go to out, diagnostics to err.
int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args = argsIn;
    std::string languageProblem;
    // nullopt means both "not given" and "invalid", so the problem text, not the optional, tells
    // the two apart. With no --lang the language is Russian.
    const Language language = TakeLanguage(args, languageProblem).value_or(Language::Russian);
    if (!languageProblem.empty()) {
        err << "vy2: " << languageProblem << "\n" << HelpPointer({});
        return kExitUsage;
    }
    // The pictures' texts and the log files' messages in that language; vy2's own are English.
    SetPictureLanguage(language);
    SetLogTextLanguage(language);
    // Checked after --lang is removed, so "vy2 --lang en" alone counts as no command.
    if (args.empty()) {
        err << "vy2: no command given\n" << HelpPointer({});
        return kExitUsage;
    }
    const std::string& cmd = args[0];
    // The help forms are recognised only as the first word; after a command, --help is left to
    // Parse.
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        out << kMainHelp;
        return kExitOk;
    }
    if (cmd == "--version") {
        out << "vy2 " << SPECTR_VERSION << "\n";
        return kExitOk;
    }
    // Set to the running command's help before parsing. It stays empty for an unknown command,
    // scan and publish, so a UsageError from them gets the general pointer to "vy2 --help".
    std::string_view help;
    try {
        if (cmd == "info") {
            help = kInfoHelp;
            // The list names the options that take a value; info has none, so only FILE and --help
            // are expected.
            const Command c = Parse(args, {});
            // The comma operator writes the help and then returns kExitOk. The command itself does
            // not run.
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
            // The second list names the options without a value, here only --analysis.
            const Command c = Parse(args, {"--record", "--size", "-o", "--reference"}, {"--analysis"});
            if (c.help) return out << kPlotHelp, kExitOk;
            return Plot(c, err);
        }
        // scan gets the arguments without its command word and does its own parsing and help.
        if (cmd == "scan")
            return RunScan(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
        if (cmd == "record") {
            help = kRecordHelp;
            const Command c = Parse(args, {"--port", "--baud", "--parity", "--address", "-o", "--rotate-size", "--rotate-time", "--agent-timeout",
                                           "--duration", "--publish", "--publish-format", "--publish-ca",
                                           "--publish-password-file"});
            if (c.help) return out << kRecordHelp, kExitOk;
            // The recording options are checked before the publishing ones, so a bad --port is
            // reported first even when the publish options are also wrong.
            const RecordOptions options = RecordOptionsFrom(c);
            BrokerArgs broker;
            // Each pair ties an option name to the BrokerArgs member it fills. One find per name
            // copies the option's text through the pointer, and absent options leave their member
            // unset.
            for (auto [name, slot] : {std::pair{"--publish", &broker.url}, std::pair{"--publish-format", &broker.format},
                                      std::pair{"--publish-ca", &broker.ca},
                                      std::pair{"--publish-password-file", &broker.passwordFile}})
                if (const auto it = c.options.find(name); it != c.options.end()) *slot = it->second;
            // The three publish-only options are refused without --publish rather than silently
            // ignored.
            if (!broker.url) {
                if (broker.format || broker.ca || broker.passwordFile)
                    throw UsageError("--publish-format, --publish-ca and --publish-password-file go with --publish URL");
                return RunRecord(options, out, err);
            }
#ifdef SPECTR_HAVE_PUBLISH
            std::string usage, failure;
            // On failure PublishOptionsFrom fills either failure, which ends as kExitFailed, or
            // usage, which ends as kExitUsage with the record help pointer.
            const auto publishing = PublishOptionsFrom(broker, usage, failure);
            if (!publishing) {
                if (!failure.empty()) throw Failure(failure);
                throw UsageError(usage);
            }
            // The same RunRecord as above, with a pointer to the publishing options added.
            return RunRecord(options, out, err, &*publishing);
#else
            // In a build without MQTT, --publish is a failure, exit kExitFailed, not a
            // command-line error.
            throw Failure("this vy2 is built without MQTT publishing (libmosquitto)");
#endif
        }
#ifdef SPECTR_HAVE_PUBLISH
        // publish receives the whole argument list, command word included. Without the build,
        // "publish" falls through to the unknown-command error.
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
            // Only trend accepts --indicator, --baseline and -k, so for spectrogram Parse deals
            // with them.
            const Command c = spectrogram ? Parse(args, {"-o", "--from", "--to", "--size"})
                                          : Parse(args, {"-o", "--from", "--to", "--size", "--indicator", "--baseline",
                                                         "-k"});
            if (c.help) return out << help, kExitOk;
            // With --indicator, the picture is one health indicator instead of the parameter
            // trends, and it is drawn by its own command.
            if (c.options.count("--indicator")) return IndicatorTrendCommand(c, out, err);
            // --baseline and -k only make sense for indicator limits, so without --indicator they
            // are refused rather than ignored.
            for (const char* only : {"--baseline", "-k"})
                if (c.options.count(only)) throw UsageError(std::string(only) + " goes with --indicator");
            // The same code draws both pictures, selected by the kind. Only err is passed because
            // the picture goes to the file named by -o.
            return OverviewPicture(c, spectrogram ? OverviewKind::Spectrogram : OverviewKind::Trend, err);
        }
        // Thrown inside the try block, so it is reported like any other usage error. Since help is
        // still empty, the pointer is the general one.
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
