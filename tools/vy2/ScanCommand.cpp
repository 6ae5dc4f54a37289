/*
 * Turns the words after "scan" into an agentlink scan plan, connects to the agent bus, and runs a
 * TScanner inside a Qt event loop until it reports how it ended. Parsing comes first and stops at
 * the first bad word with kExitUsage; nothing touches the agent before the whole command line is
 * accepted. The scanner's callbacks write progress and notes to the error stream and record its
 * end. The main loop waits on that end, then prints the meters found to the output as a
 * fixed-width table or a JSON array.
 */
#include "tools/vy2/Vy2Common.h"
#include "tools/vy2/ScanCommand.h"

#include "agentlink/Scan.h"
#include "app/AgentBus.h"
#include "platform/qt/QtTimerService.h"
#include "tools/vy2/Vy2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace spectr::vy2 {
namespace {

// Printed to the output, with exit code kExitOk, when --help or -h appears; any earlier word that
// failed to parse has already returned.
const char* const kScanHelp =
    "Usage: vy2 scan --port N [--baud LIST] [--parity LIST] [--address RANGE] [--timeout MS]\n"
    "                [--latency MS] [--quick] [--json]\n"
    "\n"
    "Finds the meters on the agent's port N: for every line setting, baud rate and address it\n"
    "sends the identification probe (Report Slave ID) in both CRC orders, with a short\n"
    "time-out of its own. Progress on the error output; a table (or JSON) of what answered on\n"
    "the standard output: address, baud, line, CRC order, device ID, time to answer.\n"
    "\n"
    "  --baud LIST      rates, comma-separated (default 1200,2400,4800,9600,19200,38400,57600,115200)\n"
    "  --parity LIST    line settings: 8N1, 8E1, 8O1, 8N2 (default 8N1)\n"
    "  --address RANGE  e.g. 1-247 (default), 36 or 1-10,36\n"
    "  --timeout MS     time-out per request (default: from the rate, see --latency)\n"
    "  --latency MS     the adapter's or gateway's latency added to it (default 20)\n"
    "  --quick          the common settings first (9600, 19200, 115200; address 36 first);\n"
    "                   stop at the first meter\n"
    "  --json           JSON instead of a table\n"
    "\n"
    "Parity other than 8N1 needs vyagent; an agent without the line settings extension scans\n"
    "8N1 only and says so.\n";

using agentlink::TLineSetting;
using agentlink::TScanFound;
using agentlink::TScanner;

// Always returns at least one piece and keeps empty ones: "" gives {""}, "1,,2" gives {"1", "",
// "2"}, so a stray comma reaches the caller's check and is refused there.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// Accepts only plain digits, at most 9 of them, so std::stol cannot overflow even a 32-bit long. A
// sign, a space or a decimal point is refused. "0036" gives 36; "+5" and "" give nullopt.
std::optional<long> number(const std::string& s, long lo, long hi) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    const long v = std::stol(s);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned char>(c));
            out += b;
        } else out += c;
    }
    return out + "\"";
}

} // namespace

// Forwards to the agentlink function, so the command and the scanner compute the same time-out.
int ScanTimeoutMs(unsigned baud, int bitsPerChar, int latencyMs) {
    return agentlink::ScanTimeoutMs(baud, bitsPerChar, latencyMs);
}

int RunScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    agentlink::TScanPlan plan;
    int port = -1;
    bool json = false;
    // Returns kExitUsage, so every "return usage(...)" ends the parse with the reason on the error
    // stream.
    auto usage = [&](const std::string& why) {
        err << "vy2 scan: " << why << "\nTry 'vy2 scan --help'.\n";
        return kExitUsage;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The comma operator writes the help text and then yields kExitOk.
        if (a == "--help" || a == "-h") return out << kScanHelp, kExitOk;
        // Flags take no value, so they are handled before the check that a value follows.
        if (a == "--quick") { plan.Quick = true; continue; }
        if (a == "--json") { json = true; continue; }
        // Reached by any word that is not a flag when nothing follows it. A known option gets
        // "needs a value"; anything else is reported as unknown.
        if (i + 1 >= args.size()) return usage(a == "--port" || a == "--baud" || a == "--parity" || a == "--address" ||
                                                       a == "--timeout" || a == "--latency"
                                                   ? a + " needs a value"
                                                   : "unknown argument '" + a + "'");
        // The next word is taken as the value even if it starts with "--"; "--port --json" then
        // fails the number check.
        const std::string v = args[++i];
        if (a == "--port") {
            const auto n = number(v, 1, 255);
            if (!n) return usage("--port must be 1..255");
            port = int(*n);
        } else if (a == "--baud") {
            // The list replaces the plan's default rates, and a repeated --baud keeps only its
            // last list.
            plan.BaudRates.clear();
            for (const auto& b : split(v)) {
                const auto n = number(b, 1200, 115200);
                if (!n) return usage("--baud takes rates 1200..115200, not '" + b + "'");
                plan.BaudRates.push_back(unsigned(*n));
            }
        } else if (a == "--parity") {
            // Replaces the default line settings in the same way as --baud.
            plan.Lines.clear();
            for (const auto& p : split(v)) {
                const auto l = agentlink::LineSettingFrom(p);
                if (!l) return usage("--parity takes 8N1, 8E1, 8O1 or 8N2, not '" + p + "'");
                plan.Lines.push_back(*l);
            }
        } else if (a == "--address") {
            // Addresses are appended without clearing, sorting or removing duplicates, so repeated
            // --address options accumulate. "1-10,36" adds 11 entries. For "36", find gives npos,
            // substr(0, npos) is the whole piece and hi equals lo. "-5" fails because the low part
            // is empty.
            for (const auto& r : split(v)) {
                const auto dash = r.find('-');
                const auto lo = number(r.substr(0, dash), 1, 247);
                const auto hi = dash == std::string::npos ? lo : number(r.substr(dash + 1), 1, 247);
                if (!lo || !hi || *hi < *lo) return usage("--address takes 1..247 or ranges like 1-247, not '" + r + "'");
                for (long n = *lo; n <= *hi; ++n) plan.Addresses.push_back(int(n));
            }
        } else if (a == "--timeout" || a == "--latency") {
            // --timeout must be at least 1 ms and --latency at least 0 ms. The conditional on the
            // line below is an lvalue that picks the field to set.
            const auto n = number(v, a == "--timeout" ? 1 : 0, 60000);
            if (!n) return usage(a + " must be " + (a == "--timeout" ? "1" : "0") + "..60000 ms");
            (a == "--timeout" ? plan.TimeoutMs : plan.LatencyMs) = int(*n);
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }
    // A port of -1 means --port was never given.
    if (port < 0) return usage("--port N is required");
    plan.Port = std::uint8_t(port);

    // The application object must exist before the bus and the timers, and stays alive until the
    // function returns.
    const std::unique_ptr<QCoreApplication> app = MakeCoreApplication();
    const AgentBus agentBus = ConnectAgentBus();
    if (!agentBus.problem.isEmpty()) {
        err << "vy2: the agent cannot be reached: " << agentBus.problem.toStdString() << "\n";
        return kExitFailed;
    }
    platform::QtTimerService timers;
    QElapsedTimer clock;
    clock.start();
    // The scanner's clock, in milliseconds as a double: 2,500,000 ns elapsed gives 2.5.
    TScanner scanner(*agentBus.bus, timers, [&] { return double(clock.nsecsElapsed()) / 1e6; });
    std::optional<TScanner::TEnd> end;
    // The carriage return rewrites one progress line in place, and the trailing spaces cover what
    // a longer previous line left behind.
    scanner.OnProgress = [&](const TScanner::TProgress& p) {
        err << "\rscan: " << p.Line << " " << p.Baud << " baud, address " << p.Address << " (" << p.Done << "/" << p.Total
            << "), found " << scanner.Found().size() << "   " << std::flush;
    };
    // Any note other than NoExtension is reported as a port that could not be opened at that
    // setting.
    scanner.OnNote = [&](TScanner::TNote note, const TScanner::TProgress& p) {
        if (note == TScanner::TNote::NoExtension)
            err << "vy2: the agent has no line settings or short time-out: 8N1 only, its own time-out\n";
        else
            err << "\nvy2: port " << port << " cannot be opened at " << p.Baud << " baud " << p.Line
                << " (error 1; the agent's log says why)\n";
    };
    // The end is set only here; the wait loop below spins on it. The callbacks capture locals by
    // reference, which holds because they run only while this function waits.
    scanner.OnFinished = [&](TScanner::TEnd e) { end = e; };
    scanner.Start(plan);
    QEventLoop loop;
    while (!end) loop.processEvents(QEventLoop::WaitForMoreEvents);
    switch (*end) {
    case TScanner::TEnd::NoAgent:
        err << "vy2: no agent answered (start vyagent or Spectr first)\n";
        return kExitFailed;
    case TScanner::TEnd::AgentSilent:
        err << "\nvy2: the agent stopped answering\n";
        return kExitFailed;
    case TScanner::TEnd::PortUnusable:
        err << "vy2: port " << port << " could not be used at any of the settings\n";
        return kExitFailed;
    // Any other end, such as a complete scan or a quick scan that stopped early, goes on to print
    // what was found.
    default:
        break;
    }
    const std::vector<TScanFound>& found = scanner.Found();
    const TScanner::TProgress& progress = scanner.Progress();
    // The trailing spaces blank the rest of the last progress line before the newline.
    err << "\rscan: done, " << progress.Done << " of " << progress.Total << " probed, found " << found.size()
        << "                \n";
    if (json) {
        // One object per line inside the array; with nothing found the output is "[]".
        out << "[";
        for (std::size_t i = 0; i < found.size(); ++i) {
            const TScanFound& f = found[i];
            char ms[32];
            // One decimal, written as a bare JSON number: 23.46 ms becomes 23.5.
            std::snprintf(ms, sizeof ms, "%.1f", f.Ms);
            out << (i ? ",\n " : "\n ") << "{\"address\": " << f.Address << ", \"baud\": " << f.Baud
                << ", \"line\": " << jsonText(f.Line) << ", \"crc\": " << jsonText(f.CrcDirection ? "high-first" : "standard")
                << ", \"id\": " << jsonText(f.Id) << ", \"ms\": " << ms << "}";
        }
        out << (found.empty() ? "]\n" : "\n]\n");
    } else {
        // Column widths match the header below. snprintf cuts a row longer than 159 characters,
        // for example one with a very long device ID.
        char row[160];
        std::snprintf(row, sizeof row, "%-8s %-7s %-5s %-11s %-12s %s\n", "Address", "Baud", "Line", "CRC", "Device ID",
                      "Time");
        out << row;
        for (const TScanFound& f : found) {
            std::snprintf(row, sizeof row, "%-8d %-7u %-5s %-11s %-12s %.1f ms\n", f.Address, f.Baud, f.Line.c_str(),
                          f.CrcDirection ? "high-first" : "standard", f.Id.c_str(), f.Ms);
            out << row;
        }
    }
    // A scan that ran counts as success even when no meter answered.
    return kExitOk;
}

} // namespace spectr::vy2
