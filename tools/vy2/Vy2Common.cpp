// The pieces vy2's commands share.

#include "tools/vy2/Vy2Common.h"
#include "display/qt/GuiApplication.h"

#include "tools/vy2/Vy2.h"
#include "publish/PublishFormat.h"
#include "display/Analysis.h"
#include "display/SpectrumPlot.h"
#include "logfiles/LogStream.h"
#include "logfiles/LogText.h"
#include "logfiles/NearestSpectrum.h"
#include "logfiles/PathText.h"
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

#include <QCoreApplication>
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

// Parsing starts at index 1, so args[0] is never read as an argument. A word shorter than two
// characters (a lone "-") or not starting with '-' is positional, as is every word after "--".
// Only a word starting with "--" is split at its first '=', so "-x=1" stays one name. A flag given
// as "--flag=v" is not taken as a flag and must then be a value option, or it is unknown. A
// repeated option keeps its last value because the map entry is overwritten. Example: {"export",
// "--format", "csv", "f.vy2"} gives options["--format"] = "csv" and positional {"f.vy2"}.
Command Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
              const std::set<std::string>& flags) {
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
            // A value option as the last word has nothing to take. Otherwise the next word is
            // consumed as its value, even when it starts with '-'.
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            value = args[++i];
        }
        c.options[name] = value;
    }
    return c;
}

// Exactly one positional argument is accepted: none is a usage error, and so is a second one,
// which the message names.
std::string OneFile(const Command& c) {
    if (c.positional.empty()) throw UsageError("no FILE given");
    if (c.positional.size() > 1) throw UsageError("unexpected argument " + c.positional[1]);
    return c.positional[0];
}

// `from` counts the positional arguments that come before the file names. For example, with from =
// 1 and positional {A, x, y} the result is {x, y}.
std::vector<std::string> LogFiles(const Command& c, std::size_t from) {
    if (c.positional.size() <= from) throw UsageError("no FILE given");
    return {c.positional.begin() + static_cast<std::ptrdiff_t>(from), c.positional.end()};
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Throws Failure carrying the stream's own message whenever Open returns false.
void OpenLog(LogStream& log, const std::string& path) {
    if (!log.Open(path)) throw Failure("cannot open " + path + ": " + log.message());
}

// The stream's notes are written as warnings before the result is checked, so they also appear
// when the open fails. `given` names what the user typed: three files give "a.vy2 and 2 more". The
// returned name comes from the stream's members instead, which can differ from the given names
// because one name can stand for its rotation set.
std::string OpenLog(LogStream& log, const std::vector<std::string>& files, std::ostream& err) {
    const std::vector<std::filesystem::path> paths(files.begin(), files.end());
    const bool opened = log.OpenSet(paths);
    for (const std::string& note : log.notes()) err << "vy2: warning: " << note << "\n";
    const std::string given = files.size() == 1 ? files.front() : files.front() + " and " +
                                                                      std::to_string(files.size() - 1) + " more";
    if (!opened) throw Failure("cannot open " + given + ": " + log.message());
    if (!log.IsSet()) return PathText(log.members().front().Path);
    return PathText(log.members().front().Path) + " .. " + PathText(log.members().back().Path) + " (" +
           std::to_string(log.members().size()) + " files)";
}

// The count comes from RecordsAtOpen. A remainder of SizeAtOpen modulo kRecordSize only warns. The
// warning names the last member and gives that member's own whole-record Count, so the tail is
// reported against the last file of the set.
std::uint64_t OpenWholeRecords(LogStream& log, const std::vector<std::string>& files, std::string& path,
                               std::ostream& err) {
    path = OpenLog(log, files, err);
    const std::uint64_t count = log.RecordsAtOpen();
    if (const std::uint64_t tail = log.SizeAtOpen() % kRecordSize)
        err << "vy2: warning: " << PathText(log.members().back().Path) << " ends in a partial record: " << tail
            << " bytes at the end ignored (" << log.members().back().Count << " whole records)\n";
    return count;
}

// Single-file form of the same check. Here the count in the warning is that of the whole file.
std::uint64_t OpenWholeRecords(LogStream& log, const std::string& path, std::ostream& err) {
    OpenLog(log, path);
    const std::uint64_t count = log.RecordsAtOpen();
    if (const std::uint64_t tail = log.SizeAtOpen() % kRecordSize)
        err << "vy2: warning: " << path << " ends in a partial record: " << tail
            << " bytes at the end ignored (" << count << " whole records)\n";
    return count;
}

// Called once the records have been read to the end; true means the pass is to be reported as
// partial. With no tail, the result is whether the open left notes (members skipped or cut). For a
// set, the whole records read are counted from the last member's First index. For example, First
// 1000 and NextIndex 1250 report 250; for one file NextIndex itself is reported.
bool FinishPass(const LogStream& log, const std::string& path, std::ostream& err) {
    if (log.error()) throw Failure("cannot read " + path + ": " + log.message());
    if (log.TailBytes() == 0) return !log.notes().empty();
    if (log.IsSet())
        err << "vy2: warning: " << PathText(log.members().back().Path) << " ends in a partial record: "
            << log.TailBytes() << " bytes at the end ignored (" << log.NextIndex() - log.members().back().First
            << " whole records read)\n";
    else
        err << "vy2: warning: " << path << " ends in a partial record: " << log.TailBytes()
            << " bytes at the end ignored (" << log.NextIndex() << " whole records read)\n";
    return true;
}

// The error_code overload returns false when it cannot compare, for instance when the output does
// not exist yet. So only an existing file that is the input stops the command.
void RefuseToOverwrite(const std::string& input, const std::string& output) {
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        throw Failure("refusing to write " + output + ": it is the log file being read");
}

// Each given name is compared with the output. Only when exactly one name is given is its rotation
// set expanded as well, matching how OpenSet reads a single name as its whole set.
void RefuseToOverwrite(const std::vector<std::string>& inputs, const std::string& output) {
    for (const std::string& input : inputs) {
        RefuseToOverwrite(input, output);
        if (inputs.size() == 1)
            for (const std::filesystem::path& member : RotationSet(input)) RefuseToOverwrite(PathText(member), output);
    }
}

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

// A value that OleDateToCivil cannot turn into a civil time is printed with %g. English orders the
// fields year first; Russian orders them day first with dots.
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

// Plain bytes are gathered and converted from CP1251 in runs, flushed before each escape, so
// escape text never passes through Cp1251ToUtf8. For example, the bytes 'A', 0x07, 'B' give
// A\x07B.
std::string EscapedId(std::string_view cp1251, bool quote) {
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

void ParseSize(const Command& c, int minWidth, int minHeight, int& width, int& height) {
    // Width and height are left untouched when --size is absent, so callers set their defaults
    // first. The text is split at the first 'x' or 'X', and each side must parse entirely as an
    // int. Both outputs are assigned only after every check passes. For example, "800x600" with
    // minimums of 1 gives 800 and 600. "800x" fails because an empty side does not parse.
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
        // When both minimums are 1, the message states one shared range instead of two lower
        // bounds.
        if (minWidth == 1 && minHeight == 1)
            throw UsageError("--size must be WxH with W and H from 1 to 16384, not " + Quote(s));
        throw UsageError("--size must be WxH with W from " + std::to_string(minWidth) + " and H from " +
                         std::to_string(minHeight) + " to 16384, not " + Quote(s));
    }
    width = w;
    height = h;
}

// ---- plot -------------------------------------------------------------------------------

std::optional<double> ParseIsoTime(std::string_view s) {
    // Reads exactly `digits` ASCII digits at `at` and advances past them. The digits are checked
    // first, so from_chars cannot stop early or take a sign.
    auto number = [&](std::size_t& at, std::size_t digits, int& v) {
        if (at + digits > s.size()) return false;
        for (std::size_t i = 0; i < digits; ++i)
            if (s[at + i] < '0' || s[at + i] > '9') return false;
        std::from_chars(s.data() + at, s.data() + at + digits, v);
        at += digits;
        return true;
    };
    // Consumes one character and reports whether it was `ch`; the callers stop at the first false.
    auto expect = [&](std::size_t& at, char ch) { return at < s.size() && s[at++] == ch; };
    CivilTime t{0, 0, 0, 0, 0, 0, 0};
    std::size_t at = 0;
    // Date, hours and minutes are required. The `++at` steps over the 'T' or space before the
    // hours are read, so "2026-12-14 03:12" is accepted.
    if (!number(at, 4, t.year) || !expect(at, '-') || !number(at, 2, t.month) || !expect(at, '-') ||
        !number(at, 2, t.day) || at >= s.size() || (s[at] != 'T' && s[at] != ' ') || !number(++at, 2, t.hour) ||
        !expect(at, ':') || !number(at, 2, t.minute))
        return std::nullopt;
    if (at < s.size()) {
        if (!expect(at, ':') || !number(at, 2, t.second)) return std::nullopt;
        if (at < s.size()) {
            if (!expect(at, '.')) return std::nullopt;
            // The fraction takes the rest of the string as 1 to 3 digits, scaled up to
            // milliseconds. For example, ".25" reads 25, and one multiplication by 10 gives 250.
            const std::size_t digits = s.size() - at;
            if (digits < 1 || digits > 3 || !number(at, digits, t.millisecond)) return std::nullopt;
            for (std::size_t d = digits; d < 3; ++d) t.millisecond *= 10;
        }
    }
    // A day above 31, or one the month lacks, is not checked here; the round trip below rejects
    // it.
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    const double ole = CivilToOleDate(t);
    // A day that the month does not have (30 February) comes back as another day.
    const std::optional<CivilTime> back = OleDateToCivil(ole);
    if (!back || back->year != t.year || back->month != t.month || back->day != t.day) return std::nullopt;
    return ole;
}

// A date is tried first. Otherwise the whole text must be a finite, non-negative decimal in fixed
// notation, taken as seconds. "90" gives 90 seconds. "1e3" fails because fixed format stops at 'e'
// and leaves text unread. "-5" fails the sign check.
std::optional<TimeArg> ParseTimeArg(const std::string& s) {
    if (const auto ole = ParseIsoTime(s)) return TimeArg{ole, std::nullopt};
    double seconds = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), seconds, std::chars_format::fixed);
    if (!s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(seconds) &&
        seconds >= 0)
        return TimeArg{std::nullopt, seconds};
    return std::nullopt;
}

// Reads backwards from record first-1 over at most kLookBack (4096) records. Records of other
// kinds are skipped, and so is a parameter record whose MaxFreq decodes to 0 or less; the search
// goes on to an earlier one. A read that yields nothing without an error ends the search with 0,
// and a `first` of 0 reads nothing. An unknown device ID decodes with kDefaultClockFreq.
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
    // This early check compares the two times only when they are of the same kind. A date paired
    // with seconds is compared after both become OLE dates below.
    if (from && to && from->ole.has_value() == to->ole.has_value() &&
        (from->ole ? *from->ole > *to->ole : *from->seconds > *to->seconds))
        throw UsageError("--from must not be later than --to");

    // Times to OLE dates: seconds count from the first record's time.
    auto oleOf = [&](const TimeArg& t) {
        // Seconds are added to record 0's time as a fraction of a day: 90 s adds 90/86400, about
        // 0.00104. Record 0 is read again on each call.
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
        // The `to` bound uses FirstRecordFrom with its extra argument set, and the result serves
        // as the exclusive end of the range.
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
    // An empty selection is a failure, not a usage error. The message names the bounds that were
    // given.
    if (first >= end)
        throw Failure("no record of " + path + " lies " +
                      (fromOle && toOle ? "between " + timeText("--from", *fromOle) + " and " + timeText("--to", *toOle)
                       : fromOle        ? "at or after " + timeText("--from", *fromOle)
                                        : "at or before " + timeText("--to", *toOle)));
    return {first, end};
}

// argc and argv are static because QCoreApplication keeps referring to them for as long as it
// lives. When an application already exists, the result is empty, so the only application
// destroyed when the pointer goes is the one made here.
std::unique_ptr<QCoreApplication> MakeCoreApplication() {
    if (QCoreApplication::instance()) return {};
    static int argc = 1;
    static char name[] = "vy2";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    KeepCLocaleForNumbersAndReasons();
    return app;
}

} // namespace spectr::vy2
