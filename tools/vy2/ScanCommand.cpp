#include "tools/vy2/ScanCommand.h"

#include "agentlink/FormAgent.h"
#include "app/AgentBus.h"
#include "platform/qt/QtTimerService.h"
#include "tools/vy2/Vy2.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace spectr::vy2 {
namespace {

using agentlink::TFormAgent;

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

struct Line {
    std::string name;
    TFormAgent::TParity parity;
    int stopBits;
    int bits;
};

std::optional<Line> lineFrom(const std::string& text) {
    if (text == "8N1") return Line{text, TFormAgent::TParity::None, 1, 10};
    if (text == "8E1") return Line{text, TFormAgent::TParity::Even, 1, 11};
    if (text == "8O1") return Line{text, TFormAgent::TParity::Odd, 1, 11};
    if (text == "8N2") return Line{text, TFormAgent::TParity::None, 2, 11};
    return std::nullopt;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::optional<long> number(const std::string& s, long lo, long hi) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    const long v = std::stol(s);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

struct Found {
    int address;
    unsigned baud;
    std::string line;
    int crcDirection;  // 0 standard (low byte first), 1 high byte first
    std::string id;
    double ms;
};

std::string hexProbe(int address, int direction) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X11", address);
    char crc[8];
    std::snprintf(crc, sizeof crc, "%4.4X", TFormAgent::CalcCRC(text, "HEX", std::uint8_t(direction)));
    return std::string(text) + crc;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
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

int ScanTimeoutMs(unsigned baud, int bitsPerChar, int latencyMs) {
    const double charMs = bitsPerChar * 1000.0 / baud;
    return int(std::ceil((4 + 16) * charMs + 3.5 * charMs)) + latencyMs;
}

int RunScan(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    int port = -1, timeoutMs = 0, latencyMs = 20;
    bool quick = false, json = false;
    std::vector<unsigned> bauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    std::vector<Line> lines{*lineFrom("8N1")};
    std::vector<int> addresses;
    auto usage = [&](const std::string& why) {
        err << "vy2 scan: " << why << "\nTry 'vy2 scan --help'.\n";
        return kExitUsage;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") return out << kScanHelp, kExitOk;
        if (a == "--quick") { quick = true; continue; }
        if (a == "--json") { json = true; continue; }
        if (i + 1 >= args.size()) return usage(a == "--port" || a == "--baud" || a == "--parity" || a == "--address" ||
                                                       a == "--timeout" || a == "--latency"
                                                   ? a + " needs a value"
                                                   : "unknown argument '" + a + "'");
        const std::string v = args[++i];
        if (a == "--port") {
            const auto n = number(v, 1, 255);
            if (!n) return usage("--port must be 1..255");
            port = int(*n);
        } else if (a == "--baud") {
            bauds.clear();
            for (const auto& b : split(v)) {
                const auto n = number(b, 1200, 115200);
                if (!n) return usage("--baud takes rates 1200..115200, not '" + b + "'");
                bauds.push_back(unsigned(*n));
            }
        } else if (a == "--parity") {
            lines.clear();
            for (const auto& p : split(v)) {
                const auto l = lineFrom(p);
                if (!l) return usage("--parity takes 8N1, 8E1, 8O1 or 8N2, not '" + p + "'");
                lines.push_back(*l);
            }
        } else if (a == "--address") {
            for (const auto& r : split(v)) {
                const auto dash = r.find('-');
                const auto lo = number(r.substr(0, dash), 1, 247);
                const auto hi = dash == std::string::npos ? lo : number(r.substr(dash + 1), 1, 247);
                if (!lo || !hi || *hi < *lo) return usage("--address takes 1..247 or ranges like 1-247, not '" + r + "'");
                for (long n = *lo; n <= *hi; ++n) addresses.push_back(int(n));
            }
        } else if (a == "--timeout" || a == "--latency") {
            const auto n = number(v, a == "--timeout" ? 1 : 0, 60000);
            if (!n) return usage(a + " must be " + (a == "--timeout" ? "1" : "0") + "..60000 ms");
            (a == "--timeout" ? timeoutMs : latencyMs) = int(*n);
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }
    if (port < 0) return usage("--port N is required");
    if (addresses.empty())
        for (int n = 1; n <= 247; ++n) addresses.push_back(n);
    // What is probed, one line setting and rate at a time.
    struct Pass {
        const Line* line;
        unsigned baud;
        std::vector<int> addresses;
    };
    std::vector<Pass> passes;
    if (quick) {
        // The common settings first: a meter set up long ago is most likely at one of these,
        // and at the default address; so address 36 at every rate and line before the rest.
        auto rank = [](unsigned b) { return b == 9600 ? 0 : b == 19200 ? 1 : b == 115200 ? 2 : 3; };
        std::stable_sort(bauds.begin(), bauds.end(), [&](unsigned x, unsigned y) { return rank(x) < rank(y); });
        std::vector<int> rest;
        for (int a : addresses)
            if (a != 36) rest.push_back(a);
        if (rest.size() != addresses.size())
            for (const Line& line : lines)
                for (unsigned baud : bauds) passes.push_back({&line, baud, {36}});
        for (const Line& line : lines)
            for (unsigned baud : bauds) passes.push_back({&line, baud, rest});
    } else {
        for (const Line& line : lines)
            for (unsigned baud : bauds) passes.push_back({&line, baud, addresses});
    }

    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vy2";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const AgentBus agentBus = ConnectAgentBus();
    if (!agentBus.problem.isEmpty()) {
        err << "vy2: the agent cannot be reached: " << agentBus.problem.toStdString() << "\n";
        return kExitFailed;
    }
    platform::QtTimerService timers;
    TFormAgent link(*agentBus.bus, timers);
    bool registered = false;
    int refreshed = 0;
    std::optional<std::vector<std::uint8_t>> reply;
    std::optional<int> error;
    link.OnRegistration = [&](TFormAgent*, int, platform::WindowHandle) { registered = true; };
    link.OnPortSettingsRefreshed = [&](TFormAgent*) { ++refreshed; };
    link.OnSendString = [&](TFormAgent*, std::span<const std::uint8_t> r, int, int, int) { reply.emplace(r.begin(), r.end()); };
    link.OnError = [&](TFormAgent*, std::uint8_t e) {
        if (e != 5) error = e;  // 5: no agent yet
    };
    link.handle();
    if (!waitUntil([&] { return registered; }, 4000)) {
        err << "vy2: no agent answered (start vyagent or Spectr first)\n";
        return kExitFailed;
    }
    link.SetEnableMBMonitoring(false);
    link.SetCommandInterval(1);

    std::vector<Found> found;
    std::size_t total = 0;
    for (const Pass& pass : passes) total += pass.addresses.size();
    std::vector<std::pair<const Line*, unsigned>> refusedSettings;
    std::size_t done = 0;
    bool stop = false;
    bool lineNoted = false;
    bool opened = false;  // some setting could be used
    for (const Pass& pass : passes) {
        const Line& line = *pass.line;
        const unsigned baud = pass.baud;
        const std::vector<int>& addresses = pass.addresses;
        {
            if (stop) break;
            const int t = timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(baud, line.bits, latencyMs);
            link.SetBaudRate(baud);
            link.SetPort(std::uint8_t(port));
            const int before = refreshed;
            link.SetLineSettings(line.parity, line.stopBits);
            link.SetRequestTimeout(std::uint32_t(t));
            if (!waitUntil([&] { return refreshed >= before + 2; }, 5000)) {
                err << "\nvy2: the agent did not answer the port settings\n";
                return kExitFailed;
            }
            if (link.ExtensionSupport() != TFormAgent::TExtensionSupport::Supported) {
                if (!lineNoted)
                    err << "vy2: the agent has no line settings or short time-out: 8N1 only, its own time-out\n";
                lineNoted = true;
                if (line.name != "8N1") {
                    done += addresses.size();
                    continue;
                }
            }
            // A setting the port refused once (error 1) is not tried again in a later pass.
            bool refused = std::find(refusedSettings.begin(), refusedSettings.end(), std::pair{&line, baud}) !=
                           refusedSettings.end();
            if (refused) done += addresses.size();
            for (int address : addresses) {
                if (stop || refused) break;
                ++done;
                err << "\rscan: " << line.name << " " << baud << " baud, address " << address << " (" << done << "/"
                    << total << "), found " << found.size() << "   " << std::flush;
                for (int direction : {0, 1}) {
                    reply.reset();
                    error.reset();
                    link.ClearCommands();
                    link.AddCommand(agentlink::TCycleCommand{hexProbe(address, direction), 1, 1, 0});
                    QElapsedTimer clock;
                    clock.start();
                    link.SetCommandEnable(true);
                    if (!waitUntil([&] { return reply || error; }, t + 5000)) {
                        err << "\nvy2: the agent stopped answering\n";
                        return kExitFailed;
                    }
                    link.SetCommandEnable(false);
                    const double ms = double(clock.nsecsElapsed()) / 1e6;
                    if (error == 1) {
                        // The port refuses this rate or line (a pseudo-terminal takes no parity),
                        // or cannot be opened at all: the next setting may still work.
                        err << "\nvy2: port " << port << " cannot be opened at " << baud << " baud " << line.name
                            << " (error 1; the agent's log says why)\n";
                        refused = true;
                        refusedSettings.emplace_back(&line, baud);
                        done += addresses.size() - 1 - std::size_t(&address - addresses.data());
                        break;
                    }
                    opened = true;
                    if (!reply || reply->size() < 5 || (*reply)[0] != address || ((*reply)[1] & 0x7F) != 0x11) continue;
                    std::string id;
                    if ((*reply)[1] == 0x11 && reply->size() >= 5 + std::size_t((*reply)[2]) && (*reply)[2] >= 2)
                        id.assign(reply->begin() + 5, reply->begin() + 3 + (*reply)[2]);
                    found.push_back({address, baud, line.name, direction, id, ms});
                    if (quick) stop = true;
                    break;
                }
            }
        }
    }
    if (!opened && found.empty()) {
        err << "vy2: port " << port << " could not be used at any of the settings\n";
        return kExitFailed;
    }
    err << "\rscan: done, " << done << " of " << total << " probed, found " << found.size() << "                \n";
    if (json) {
        out << "[";
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Found& f = found[i];
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.1f", f.ms);
            out << (i ? ",\n " : "\n ") << "{\"address\": " << f.address << ", \"baud\": " << f.baud
                << ", \"line\": " << jsonText(f.line) << ", \"crc\": " << jsonText(f.crcDirection ? "high-first" : "standard")
                << ", \"id\": " << jsonText(f.id) << ", \"ms\": " << ms << "}";
        }
        out << (found.empty() ? "]\n" : "\n]\n");
    } else {
        char row[160];
        std::snprintf(row, sizeof row, "%-8s %-7s %-5s %-11s %-12s %s\n", "Address", "Baud", "Line", "CRC", "Device ID",
                      "Time");
        out << row;
        for (const Found& f : found) {
            std::snprintf(row, sizeof row, "%-8d %-7u %-5s %-11s %-12s %.1f ms\n", f.address, f.baud, f.line.c_str(),
                          f.crcDirection ? "high-first" : "standard", f.id.c_str(), f.ms);
            out << row;
        }
    }
    return kExitOk;
}

} // namespace spectr::vy2
