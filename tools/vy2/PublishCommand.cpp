/*
 * Runs vy2 publish, a backfill of finished logs to an MQTT broker. RunPublish parses its own
 * argument list, turns the broker options into publish::PublishOptions through PublishOptionsFrom,
 * then fixes the settings a backfill needs. SIGINT and SIGTERM are caught only to set g_stop for
 * the duration, and the earlier handlers are restored at the end. Each log gets its own
 * publish::Publisher, which is started and then polled until every record is acknowledged, the
 * broker refuses the user or a stop is asked for; the first log that does not finish ends the run.
 */
#include "tools/vy2/PublishCommand.h"

#include "publish/Publisher.h"
#include "tools/vy2/Vy2.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace spectr::vy2 {

const std::string_view kPublishHelp =
    "Usage: vy2 publish LOG... --publish URL [--publish-format json|influx] [--rate N/s]\n"
    "                  [--publish-ca FILE] [--publish-password-file FILE] [--port N]\n"
    "\n"
    "Publishes the records of existing logs to an MQTT broker (a backfill), in file order, with\n"
    "QoS 1, each marked as historical: parameter records to PREFIX/<serial>/params, spectrum\n"
    "records to PREFIX/<serial>/spectrum. A cursor file beside each log (LOG.publish) remembers\n"
    "how many records the broker has acknowledged, so a run that is interrupted or killed goes\n"
    "on where it stopped, and a log published before sends nothing again. Delete the cursor\n"
    "file to publish a log once more.\n"
    "\n"
    "  --publish URL              mqtt://[user@]HOST[:PORT]/PREFIX or mqtts://... (ports 1883\n"
    "                             and 8883 by default, prefix \"spectr\" when none is given)\n"
    "  --publish-format F         json (default) or influx: InfluxDB line protocol, as\n"
    "                             Telegraf's MQTT consumer takes it (data_format = \"influx\")\n"
    "  --rate N/s                 at most N records a second (default: as fast as the broker\n"
    "                             acknowledges)\n"
    "  --publish-ca FILE          mqtts: the CA certificate(s) of the broker (default: the\n"
    "                             system's store)\n"
    "  --publish-password-file F  the password of the user, the first line of F; otherwise the\n"
    "                             environment variable SPECTR_MQTT_PASSWORD, if set. A password\n"
    "                             is never taken from the command line.\n"
    "  --port N                   the agent's port the meter was on, for the messages\n"
    "\n"
    "While the broker cannot be reached, vy2 keeps trying and says so. SIGINT (Ctrl+C) or\n"
    "SIGTERM stops, with the cursor saved. Exit codes: 0 every record acknowledged; 1 a log\n"
    "cannot be read, the broker refused the user, or stopped by a signal; 2 bad command line.\n";

namespace {

// Thrown only inside RunPublish's argument loop, so every command-line mistake there ends in the
// same message and kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Set by the signal handler, which does nothing else, and read by the wait loop; RunPublish clears
// it before installing the handlers.
std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) { g_stop = true; }

// Accepts an optional /s suffix and a plain decimal in (0, 1e6]: 50/s gives 50 and 0.5 gives 0.5;
// 1e3 stops at the e and is refused, and /s alone is too short to strip and fails.
std::optional<double> ParseRate(std::string_view s) {
    if (s.size() > 2 && s.substr(s.size() - 2) == "/s") s.remove_suffix(2);
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // !(v > 0) also rejects NaN, and the upper bound rejects infinity.
    if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() || !(v > 0) || v > 1e6)
        return std::nullopt;
    return v;
}

std::string ReadPassword(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the password file " + path + ": " + std::strerror(errno));
    std::string line;
    // Only the first line is the password; a trailing CR from a CRLF file is dropped, and an empty
    // file gives an empty password.
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

// Returns nullopt with one of the two outputs set: usage for a command-line mistake, which the
// caller turns into exit 2, or failure when the password file cannot be read, exit 1.
std::optional<publish::PublishOptions> PublishOptionsFrom(const BrokerArgs& a, std::string& usage,
                                                          std::string& failure) {
    publish::PublishOptions o;
    if (!a.url) {
        usage = "--publish URL is required";
        return std::nullopt;
    }
    std::string error;
    const auto parsed = publish::ParseBrokerUrl(*a.url, error);
    if (!parsed) {
        usage = "--publish: " + error;
        return std::nullopt;
    }
    o.url = *parsed;
    if (a.format) {
        const auto f = publish::ParsePayloadFormat(*a.format);
        if (!f) {
            usage = "--publish-format must be json or influx, not \"" + *a.format + "\"";
            return std::nullopt;
        }
        o.format = *f;
    }
    if (a.ca) {
        if (!o.url.tls) {
            usage = "--publish-ca needs an mqtts:// address";
            return std::nullopt;
        }
        o.caFile = *a.ca;
    }
    try {
        // The password file takes precedence; the environment variable is read only when no file
        // is named.
        if (a.passwordFile)
            o.password = ReadPassword(*a.passwordFile);
        else if (const char* env = std::getenv("SPECTR_MQTT_PASSWORD"))
            o.password = env;
    } catch (const std::exception& e) {
        failure = e.what();
        return std::nullopt;
    }
    // An empty password, an empty environment variable included, counts as none for this check.
    if (!o.password.empty() && o.url.user.empty()) {
        usage = "a password is given but the address names no user (mqtt://USER@HOST/...)";
        return std::nullopt;
    }
    return o;
}

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> logs;
    std::optional<std::string> url, format, rate, ca, passwordFile, port;
    try {
        bool optionsDone = false;
        // Scanning starts at args[1]; args[0] is treated as neither a log nor an option.
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // A lone - or any word not starting with - is a log, and after -- every word is one.
            if (optionsDone || a.size() < 2 || a[0] != '-') {
                logs.push_back(a);
                continue;
            }
            if (a == "--") {
                optionsDone = true;
                continue;
            }
            // Help returns at once if it is reached before an option that throws.
            if (a == "-h" || a == "--help") {
                out << kPublishHelp;
                return kExitOk;
            }
            std::string name = a, value;
            const auto eq = a.find('=');
            const bool inline_ = eq != std::string::npos;
            if (inline_) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            // Both --name=value and --name value are accepted; a repeated option keeps its last
            // value.
            std::optional<std::string>* slot = name == "--publish"                 ? &url
                                               : name == "--publish-format"        ? &format
                                               : name == "--rate"                  ? &rate
                                               : name == "--publish-ca"            ? &ca
                                               : name == "--publish-password-file" ? &passwordFile
                                               : name == "--port"                  ? &port
                                                                                   : nullptr;
            if (!slot) throw UsageError("unknown option " + name);
            if (!inline_) {
                // A trailing option with no following word is a usage error, while --name= gives
                // an empty value.
                if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
                value = args[++i];
            }
            *slot = value;
        }
        if (logs.empty()) throw UsageError("no LOG given");
        if (!url) throw UsageError("--publish URL is required");
    } catch (const UsageError& e) {
        err << "vy2: " << e.what() << "\n" << HelpPointer("publish");
        return kExitUsage;
    }

    std::string error, failure;
    auto usage = [&](const std::string& text) {
        err << "vy2: " << text << "\n" << HelpPointer("publish");
        return kExitUsage;
    };
    // rate and port are not part of BrokerArgs and are checked below.
    auto given = PublishOptionsFrom(BrokerArgs{url, format, ca, passwordFile}, error, failure);
    if (!given) {
        if (!failure.empty()) {
            err << "vy2: " << failure << "\n";
            return kExitFailed;
        }
        return usage(error);
    }
    publish::PublishOptions o = std::move(*given);
    if (rate) {
        const auto r = ParseRate(*rate);
        if (!r) return usage("--rate must be records a second such as 50/s or 0.5/s, not \"" + *rate + "\"");
        o.ratePerSecond = *r;
    }
    if (port) {
        int p = 0;
        const auto res = std::from_chars(port->data(), port->data() + port->size(), p);
        // Only 1 .. 255 are taken, and the whole text must be the number: 08 parses as 8, while +8
        // is refused.
        if (res.ec != std::errc() || res.ptr != port->data() + port->size() || p < 1 || p > 255)
            return usage("--port must be a port number from 1 to 255, not \"" + *port + "\"");
        o.port = p;
    }
    // A backfill is history, and not a meter that is online.
    o.allHistorical = true;
    o.statusTopic = false;
    // The process ID keeps apart the client IDs of two backfills running at once; an MQTT broker
    // lets only one connection hold a given client ID.
    o.clientId = "spectr-publish-" + std::to_string(::getpid());
    // A backfill runs fast: its cursor is kept within a second.
    o.cursorInterval = std::chrono::milliseconds(1000);

    g_stop = false;
    // Value-initialised, so sa_flags is 0 and the mask empty; the old actions are kept to be
    // restored after the last log.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);

    // Every write to out and err from here on, the OnEvent callback included, happens under this
    // mutex.
    std::mutex outMutex;
    int rc = kExitOk;
    for (const std::string& log : logs) {
        publish::Publisher p(log, o);
        p.OnEvent = [&](const std::string& line) {
            std::lock_guard lock(outMutex);
            out << "vy2: " << line << "\n" << std::flush;
        };
        // A log that cannot start marks the run failed, but the next log is still tried, unlike a
        // log that stops midway.
        if (!p.Start(error)) {
            std::lock_guard lock(outMutex);
            err << "vy2: " << error << "\n";
            rc = kExitFailed;
            continue;
        }
        p.SetLogComplete();
        auto stats = p.GetStats();
        {
            std::lock_guard lock(outMutex);
            out << log << ": " << stats.records << " records; publishing to " << o.url.Display() << " from record "
                << stats.resumedFrom << " \n"
                << std::flush;
        }
        bool done = false;
        // A broker that does not answer (a wrong host, a firewall, a certificate that does not
        // verify) gives no error of its own: after a while without a connection, vy2 says so.
        const auto since = std::chrono::steady_clock::now();
        bool toldWaiting = false;
        // Polls in 200 ms steps, so a signal is noticed within about that long.
        while (!g_stop) {
            if (p.WaitDone(std::chrono::milliseconds(200))) {
                done = true;
                break;
            }
            stats = p.GetStats();
            if (stats.refused) break;
            // The waiting note is printed once, and only when nothing has been acknowledged since
            // resumedFrom and there has been no connection for over 5 seconds.
            if (!toldWaiting && !stats.connected && stats.acked == stats.resumedFrom &&
                std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
                toldWaiting = true;
                std::lock_guard lock(outMutex);
                out << "vy2: no connection to " << o.url.Display() << " yet"
                    << (stats.problem.empty() ? std::string() : " (" + stats.problem + ")")
                    << "; still trying (Ctrl+C stops, the cursor keeps the place)\n"
                    << std::flush;
            }
        }
        p.Stop();
        stats = p.GetStats();
        std::lock_guard lock(outMutex);
        if (done) {
            // The published count covers this run only: resumedFrom 1000 and acked 1500 print 500
            // records and all 1500 acknowledged.
            out << log << ": published " << stats.acked - stats.resumedFrom << " records (" << stats.messages
                << " messages); all " << stats.acked << " acknowledged\n"
                << std::flush;
            continue;
        }
        rc = kExitFailed;
        if (stats.refused)
            err << "vy2: " << log << ": " << stats.problem << "\n";
        else
            err << "vy2: " << log << ": stopped; " << stats.acked << " of " << stats.records
                << " records acknowledged (the cursor keeps the place)\n";
        // A log that is refused or stopped ends the loop, so later logs are not started.
        break;
    }
    // Reached on every path after the handlers were installed, since the loop has no return inside
    // it.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    return rc;
}

} // namespace spectr::vy2
