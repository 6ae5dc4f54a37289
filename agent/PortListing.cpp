/*
 * Turns port bindings into text for the port listing, and into field maps for clients, using facts
 * read from the local system. gatherPortFacts checks that the path exists, follows its symbolic
 * links, tests read/write rights with the process's effective IDs, and matches the resolved device
 * against QSerialPortInfo entries to find the adapter. formatPortTable asks a caller-supplied
 * function for those facts, port by port, so a test can supply its own. resolveDevice is the
 * shared step that lets one device, reached by two paths, count as one in unboundDevices.
 */
#include "agent/PortListing.h"

#include "agent/QtSerialLink.h"
#include "agent/core/AgentCore.h"

#include <QSerialPortInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace agent {
namespace {

namespace fs = std::filesystem;

std::string sourceText(PortBinding::Source s) {
    switch (s) {
    case PortBinding::Source::Config: return "vyagent.ini";
    case PortBinding::Source::Discovered: return "found";
    case PortBinding::Source::BuiltIn: return "built-in";
    }
    // Reached only for a value outside the named cases; the column is then left empty.
    return "";
}

std::string lineText(const PortBinding& p) {
    // Modbus TCP has no line: the gateway's serial side is set on the gateway.
    if (p.path.rfind("modbus-tcp://", 0) == 0) return "-";
    // Data bits are always shown as 8: even parity with 1 stop bit gives "8E1", and any parity
    // that is neither even nor odd shows as 'N'.
    const char parity = p.parity == Parity::Even ? 'E' : p.parity == Parity::Odd ? 'O' : 'N';
    return std::string("8") + parity + std::to_string(p.stopBits);
}

std::string accessText(PortFacts::Access a) {
    switch (a) {
    case PortFacts::Access::Yes: return "yes";
    case PortFacts::Access::No: return "no";
    case PortFacts::Access::Missing: return "missing";
    }
    return "";
}

std::string hex4(unsigned v) {
    char buf[8];
    // The mask keeps at most four hex digits, which with the terminator fit the buffer: 0x10403
    // prints "0403".
    std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
    return buf;
}

// "FT232R USB UART (FTDI) 0403:6001, serial A50285BI", from what udev knows.
std::string adapterText(const QSerialPortInfo& info) {
    std::string s = info.description().trimmed().toStdString();
    const std::string maker = info.manufacturer().trimmed().toStdString();
    // The maker is added only where the description does not already name it.
    if (!maker.empty() && s.find(maker) == std::string::npos) s += (s.empty() ? "" : " ") + ("(" + maker + ")");
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        s += (s.empty() ? "" : " ") + hex4(info.vendorIdentifier()) + ":" + hex4(info.productIdentifier());
    const std::string serial = info.serialNumber().trimmed().toStdString();
    // With nothing before it the text reads "serial X"; otherwise a comma separates it.
    if (!serial.empty()) s += (s.empty() ? "serial " : ", serial ") + serial;
    return s;
}

// "FT232R USB UART (FTDI)": what a user recognises the adapter by.
std::string adapterName(const QSerialPortInfo& info) {
    std::string s = info.description().trimmed().toStdString();
    const std::string maker = info.manufacturer().trimmed().toStdString();
    if (!maker.empty() && s.find(maker) == std::string::npos) s += (s.empty() ? "" : " ") + ("(" + maker + ")");
    return s;
}

// A /dev/serial/by-id/ link that leads to `device`, if udev made one.
std::string stableNameOf(const std::string& device) {
    std::error_code ec;
    // A missing by-id directory sets ec, so the loop never runs and the answer is empty.
    fs::directory_iterator it("/dev/serial/by-id", ec), end;
    std::set<std::string> names;  // sorted, so the answer does not depend on directory order
    for (; !ec && it != end; it.increment(ec))
        if (resolveDevice(it->path().string()) == device) names.insert(it->path().string());
    return names.empty() ? std::string() : *names.begin();
}

} // namespace

std::string formatPortTable(const std::vector<PortBinding>& ports,
                            const std::function<PortFacts(const PortBinding&)>& facts) {
    std::string out;
    // A row longer than the buffer is cut short by snprintf rather than overflowing it.
    char row[512];
    std::snprintf(row, sizeof row, "%-5s %-24s %-5s %-8s %-11s %s\n", "Port", "Device", "Line", "Timeout", "From",
                  "Access");
    out += row;
    for (const auto& p : ports) {
        const PortFacts f = facts(p);
        std::snprintf(row, sizeof row, "%-5d %-24s %-5s %-8s %-11s %s\n", p.number, p.path.c_str(),
                      lineText(p).c_str(), (std::to_string(p.timeoutMs) + " ms").c_str(),
                      sourceText(p.source).c_str(), p.isNetwork() ? "network" : accessText(f.access).c_str());
        out += row;
        const std::string indent(6, ' ');
        // These lines appear only where they add something: a port bound by its own by-id name
        // does not repeat it.
        if (!f.device.empty() && f.device != p.path) out += indent + "device: " + f.device + "\n";
        if (!f.adapter.empty()) out += indent + "USB adapter: " + f.adapter + "\n";
        if (!f.stableName.empty() && f.stableName != p.path)
            out += indent + "stable name: " + f.stableName + "\n";
        if (f.access == PortFacts::Access::No && !f.denied.empty()) out += indent + f.denied + "\n";
        if (const auto net = parseNetAddress(p.path)) {
            // An IPv6 host is bracketed so that its colons stay apart from the port: "fe80::1" and
            // 502 give "[fe80::1]:502".
            const std::string where = (net->host.find(':') != std::string::npos ? "[" + net->host + "]" : net->host) +
                                      ":" + std::to_string(net->port);
            if (net->kind == NetAddress::Kind::RtuTcp)
                out += indent + "gateway: RTU frames over TCP to " + where + "\n";
            else
                out += indent + "gateway: Modbus TCP to " + where + ", unit " +
                       (net->unit ? std::to_string(*net->unit) : std::string("= the request's address")) +
                       "; line settings are the gateway's own\n";
        }
    }
    return out;
}

agentlink::PortFields describePort(const PortBinding& port, const PortFacts& f) {
    agentlink::PortFields d = AgentCore::describeBinding(port);
    // Sim and gateway ports have no local device, so only the binding's own fields apply.
    if (port.isSim() || port.isNetwork()) return d;
    if (!f.device.empty()) d["device"] = f.device;
    if (!f.adapterName.empty()) d["adapter"] = f.adapterName;
    d["access"] = accessText(f.access);
    if (f.access == PortFacts::Access::No) {
        // Device is empty when the path was missing, so the bound path is asked instead; only the
        // group is taken from the answer.
        const agentlink::PortFields why = openFailureCause(f.device.empty() ? port.path : f.device, false);
        if (auto g = why.find("group"); g != why.end()) d["group"] = g->second;
    }
    return d;
}

std::string resolveDevice(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    // canonical fails on a missing path or a dangling link; the input then comes back unchanged.
    return ec ? path : real.string();
}

PortFacts gatherPortFacts(const PortBinding& port) {
    PortFacts f;
    // The defaults stand: access Yes and every text empty.
    if (port.isSim() || port.isNetwork()) return f;  // nothing to look up before connecting
    // F_OK follows symbolic links, so a by-id link whose target has gone counts as Missing.
    if (::access(port.path.c_str(), F_OK) != 0) {
        f.access = PortFacts::Access::Missing;
        return f;
    }
    f.device = resolveDevice(port.path);
    // The rights this process would open it with, without opening it (an open can reset a
    // device through DTR).
    if (::faccessat(AT_FDCWD, f.device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        // ENOENT here means the device vanished between the two checks.
        f.access = errno == ENOENT ? PortFacts::Access::Missing : PortFacts::Access::No;
        if (f.access == PortFacts::Access::No) f.denied = permissionDeniedCause(f.device);
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.systemLocation().toStdString() == f.device) {
            f.adapter = adapterText(info);
            f.adapterName = adapterName(info);
        }
    f.stableName = stableNameOf(f.device);
    return f;
}

std::vector<std::string> unboundDevices(const std::vector<std::string>& discovered, const AgentConfig& config,
                                        const std::function<std::string(const std::string&)>& resolve) {
    std::set<std::string> bound;
    for (const auto& [n, path] : config.bindings)
        if (!path.empty() && path.rfind("sim:", 0) != 0 && !isNetworkPath(path)) bound.insert(resolve(path));
    std::vector<std::string> out;
    for (const auto& d : discovered)
        if (!bound.count(resolve(d))) out.push_back(d);
    return out;
}

} // namespace agent
