/*
 * Reads gateway addresses and the vyagent.ini text, and builds the port table. parseConfig turns
 * the ini into an AgentConfig plus line-numbered warnings and never fails outright; each bad line
 * is skipped. buildPortTable then lays the ini bindings, the discovered device paths and the
 * built-in simulated meters onto numbers 1 to 255, and gives each binding its time-out, guard,
 * parity and stop bits, from the port's own section where set, else from [Agent] and the defaults.
 * parseNetAddress both parses gateway paths and checks them while the table is built.
 */
#include "agent/core/Ports.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace agent {
namespace {

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole decimal number in [lo, hi], or nothing.
std::optional<int> number(const std::string& s, int lo, int hi) {
    // At most nine digits keep v below 10^9, inside int, so the sum cannot overflow; signs, spaces
    // and empty text are refused.
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

} // namespace

bool isNetworkPath(const std::string& path) {
    return path.rfind("rtu-tcp://", 0) == 0 || path.rfind("modbus-tcp://", 0) == 0;
}

std::optional<NetAddress> parseNetAddress(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<NetAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    NetAddress a;
    std::string rest;
    if (path.rfind("rtu-tcp://", 0) == 0) {
        a.kind = NetAddress::Kind::RtuTcp;
        rest = path.substr(10);
    } else if (path.rfind("modbus-tcp://", 0) == 0) {
        a.kind = NetAddress::Kind::ModbusTcp;
        rest = path.substr(13);
    } else {
        return fail("not rtu-tcp://HOST:PORT or modbus-tcp://HOST:PORT");
    }
    std::string query;
    // Everything after the first '?' is the query; a trailing '/' before it is dropped next.
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    // Bracketed IPv6: "[::1]:502" gives host "::1" and port text "502"; anything but ':' right
    // after ']' is refused.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return fail("an IPv6 address needs the form [ADDRESS]:PORT");
        a.host = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
    } else {
        // rfind takes the last colon, so an unbracketed IPv6 address would split inside itself;
        // the check below refuses any colon left in the host.
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return fail("no :PORT after the host");
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos) return fail("an IPv6 address must be in brackets");
    }
    if (a.host.empty()) return fail("no host");
    // Only the host's characters are checked, not its form.
    for (char c : a.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%'))
            return fail("the host \"" + a.host.substr(0, 40) + "\" has a character a host name cannot have");
    const auto port = number(portText, 1, 65535);
    if (!port) return fail("the TCP port must be 1..65535");
    a.port = std::uint16_t(*port);
    if (!query.empty()) {
        if (a.kind != NetAddress::Kind::ModbusTcp) return fail("only modbus-tcp:// takes ?unit=N");
        // The key is matched without regard to case, so "UNIT=5" works; "?unit=" with nothing
        // after it fails as a number.
        if (lower(query.substr(0, 5)) != "unit=") return fail("the only option is ?unit=N");
        const auto unit = number(query.substr(5), 0, 255);
        if (!unit) return fail("unit must be 0..255");
        a.unit = std::uint8_t(*unit);
    }
    return a;
}

namespace {

// What is wrong with a key of a section; nothing when it was taken.
using Why = std::optional<std::string>;

// Keys arrive lowercased by parseConfig, hence the lowercase comparisons.
Why agentKey(AgentConfig& config, const std::string& key, const std::string& value) {
    if (key == "timeout") {
        if (auto v = number(value, 1, 600000)) config.timeoutMs = *v;
        else return "Timeout must be 1..600000 ms";
    } else if (key == "guard") {
        if (auto v = number(value, 0, 60000)) config.guardMs = *v;
        else return "Guard must be 0..60000 ms";
    } else {
        return "unknown key \"" + key + "\" in [Agent]";
    }
    return std::nullopt;
}

Why bindingKey(AgentConfig& config, const std::string& key, const std::string& value) {
    auto n = number(key, 1, 255);
    if (!n) return "port number \"" + key.substr(0, 20) + "\" is not 1..255";
    // A later line for the same number overwrites an earlier one; an empty value is stored too and
    // removes the port in buildPortTable.
    config.bindings[*n] = value;
    return std::nullopt;
}

// A key of [PortN].
Why portKey(AgentConfig& config, const std::string& section, const std::string& key, const std::string& value) {
    // The caller has checked the "port" prefix, so "port12" gives 12; "port0" or "portx" is
    // refused for each key of that section.
    auto n = number(section.substr(4), 1, 255);
    if (!n) return "section [" + section + "] names no port 1..255";
    // operator[] creates the entry even when the key then proves unknown or its value bad; its
    // fields stay unset.
    auto& s = config.settings[*n];
    // Lowercasing lets "Even" and "E" match alike.
    const std::string v = lower(value);
    if (key == "parity") {
        if (v == "none" || v == "n") s.parity = Parity::None;
        else if (v == "even" || v == "e") s.parity = Parity::Even;
        else if (v == "odd" || v == "o") s.parity = Parity::Odd;
        else return "Parity must be none, even or odd";
    } else if (key == "stopbits") {
        if (auto b = number(v, 1, 2)) s.stopBits = *b;
        else return "StopBits must be 1 or 2";
    } else if (key == "timeout") {
        if (auto t = number(v, 1, 600000)) s.timeoutMs = *t;
        else return "Timeout must be 1..600000 ms";
    } else if (key == "guard") {
        if (auto g = number(v, 0, 60000)) s.guardMs = *g;
        else return "Guard must be 0..60000 ms";
    } else {
        return "unknown key \"" + key + "\" in [" + section + "]";
    }
    return std::nullopt;
}

} // namespace

ConfigResult parseConfig(const std::string& text) {
    ConfigResult r;
    std::istringstream in(text);
    std::string line, section;
    int lineNo = 0;
    auto warn = [&](const std::string& what) {
        r.warnings.push_back("line " + std::to_string(lineNo) + ": " + what);
    };
    // lineNo counts every line, blank and comment lines too, so warnings name the real line.
    while (std::getline(in, line)) {
        ++lineNo;
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            // A broken header clears the section, so the keys below warn as outside a section
            // instead of landing in the previous one.
            if (line.back() != ']') {
                warn("section header without ']'");
                section.clear();
                continue;
            }
            section = lower(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            warn("no '=' in \"" + line.substr(0, 40) + "\"");
            continue;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        Why why;
        // "ports" must be tested before the "port" prefix, which it also has.
        if (section == "agent")
            why = agentKey(r.config, key, value);
        else if (section == "ports")
            why = bindingKey(r.config, key, value);
        else if (section.rfind("port", 0) == 0 && section.size() > 4)
            why = portKey(r.config, section, key, value);
        else
            why = section.empty() ? "key outside a section" : "unknown section [" + section + "]";
        if (why) warn(*why);
    }
    return r;
}

std::vector<PortBinding> buildPortTable(const AgentConfig& config,
                                        std::vector<std::string> discovered,
                                        std::vector<std::string>* warnings) {
    std::map<int, PortBinding> table;
    std::set<std::string> boundPaths;
    for (const auto& [n, path] : config.bindings) {
        // The number stays in config.bindings, so reserved() keeps discovered devices and the
        // built-in meter off it.
        if (path.empty()) continue;  // the ini removes this port
        // Only "sim:V01" to "sim:V04" pass; any other sim: path is left out with a warning.
        if (path.rfind("sim:", 0) == 0 &&
            !(path.size() == 7 && path.compare(0, 5, "sim:V") == 0 && path[5] == '0' && path[6] >= '1' &&
              path[6] <= '4')) {
            if (warnings) warnings->push_back("port " + std::to_string(n) + ": unknown simulated meter " + path);
            continue;
        }
        if (isNetworkPath(path)) {
            std::string why;
            // A malformed gateway path is left out with a warning; a path that is no gateway is
            // taken unchecked.
            if (!parseNetAddress(path, &why)) {
                if (warnings) warnings->push_back("port " + std::to_string(n) + ": " + path + ": " + why);
                continue;
            }
        }
        PortBinding b;
        b.number = std::uint8_t(n);
        b.path = path;
        b.source = PortBinding::Source::Config;
        table[n] = b;
        // Records the ini's paths so a discovered device with one gets no second number, and a
        // meter bound elsewhere is not added at its own number.
        boundPaths.insert(path);
    }

    auto reserved = [&](int n) {
        if (config.bindings.count(n)) return true;
        if (n >= kFirstSimPort && n < kFirstSimPort + kSimPorts) return true;
        return false;
    };
    // Sorting and removing duplicates make the numbering independent of discovery order and give
    // each path one number.
    std::sort(discovered.begin(), discovered.end());
    discovered.erase(std::unique(discovered.begin(), discovered.end()), discovered.end());
    int next = 1;
    for (const auto& path : discovered) {
        if (boundPaths.count(path)) continue;
        while (next <= 255 && (table.count(next) || reserved(next))) ++next;
        // Past 255 this path and all after it stay unbound, with a single warning for the first.
        if (next > 255) {
            if (warnings) warnings->push_back("no free port number for " + path);
            break;
        }
        PortBinding b;
        b.number = std::uint8_t(next);
        b.path = path;
        b.source = PortBinding::Source::Discovered;
        table[next] = b;
    }

    for (int i = 0; i < kSimPorts; ++i) {
        const int n = kFirstSimPort + i;
        const std::string path = "sim:V0" + std::to_string(i + 1);
        // If the ini names this number, even to remove it, or binds this meter elsewhere, the
        // built-in entry is not added.
        if (config.bindings.count(n) || boundPaths.count(path)) continue;
        PortBinding b;
        b.number = std::uint8_t(n);
        b.path = path;
        b.source = PortBinding::Source::BuiltIn;
        table[n] = b;
    }

    std::vector<PortBinding> out;
    // std::map iterates in key order, so the result is sorted by number.
    for (auto& [n, b] : table) {
        // Ini-wide values first, then each set field of [PortN] overrides them; unset parity and
        // stop bits keep PortBinding's defaults, none and 1. Settings for a number with no binding
        // are never used.
        b.timeoutMs = config.timeoutMs;
        b.guardMs = config.guardMs;
        if (auto it = config.settings.find(n); it != config.settings.end()) {
            if (it->second.parity) b.parity = *it->second.parity;
            if (it->second.stopBits) b.stopBits = *it->second.stopBits;
            if (it->second.timeoutMs) b.timeoutMs = *it->second.timeoutMs;
            if (it->second.guardMs) b.guardMs = *it->second.guardMs;
        }
        out.push_back(b);
    }
    return out;
}

} // namespace agent
