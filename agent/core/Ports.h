#pragma once
// Port bindings: numbers 1–255, each bound to a serial device path, to an Ethernet gateway
// ("rtu-tcp://HOST:PORT", "modbus-tcp://HOST:PORT[?unit=N]") or to a built-in simulated meter
// ("sim:V01" … "sim:V04"), and how they are read from vyagent.ini.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agent {

enum class Parity { None, Even, Odd };

// Where a gateway port leads. RtuTcp: RTU frames, CRC and all, over a TCP stream (a
// transparent RS-485–Ethernet gateway). ModbusTcp: Modbus TCP frames with the MBAP header; the
// agent converts each RTU request to one and the answer back.
struct NetAddress {
    enum class Kind { RtuTcp, ModbusTcp } kind = Kind::RtuTcp;
    std::string host;      // a name, an IPv4 address or an IPv6 address (without brackets)
    std::uint16_t port = 0;
    // Modbus TCP: the unit identifier every request carries; none: the request's RTU address.
    std::optional<std::uint8_t> unit;
};

// "rtu-tcp://HOST:PORT" or "modbus-tcp://HOST:PORT[?unit=N]" (IPv6 in brackets:
// "rtu-tcp://[::1]:502"); nothing, with `error` saying why, for anything else.
std::optional<NetAddress> parseNetAddress(const std::string& path, std::string* error = nullptr);
// Whether `path` names a gateway at all (it may still be malformed).
bool isNetworkPath(const std::string& path);

struct PortBinding {
    std::uint8_t number = 0;
    std::string path;  // device path, or "sim:V0n"
    Parity parity = Parity::None;
    int stopBits = 1;          // 1 or 2
    int timeoutMs = 1000;      // no first byte within this is error 2
    // After error 2 the port holds the next request this long, discarding whatever arrives,
    // and restarts the hold on every arrival: a slave that starts its reply up to 100 ms
    // after the time-out, delivered by an adapter with a 16 ms latency timer, must not
    // answer the next request.
    int guardMs = kDefaultGuardMs;
    static constexpr int kDefaultGuardMs = 150;
    enum class Source { Config, Discovered, BuiltIn } source = Source::Config;

    bool isSim() const { return path.rfind("sim:", 0) == 0; }
    bool isNetwork() const { return isNetworkPath(path); }
    // Bits per character on the wire: start, 8 data, parity, stop bits.
    int bitsPerChar() const { return 1 + 8 + (parity == Parity::None ? 0 : 1) + stopBits; }
};

// What vyagent.ini says. Format (sections and keys without regard to case; ';' or '#'
// start a comment line):
//   [Agent]   Timeout=1000            response time-out of every port, ms
//             Guard=150               hold after a time-out of every port, ms
//   [Ports]   N=/dev/ttyUSB0          binds port N (1–255); N= with no value removes port N
//             N=rtu-tcp://HOST:PORT   a gateway; also modbus-tcp://HOST:PORT[?unit=N]
//   [PortN]   Parity=none|even|odd, StopBits=1|2, Timeout=ms, Guard=ms    settings of port N
struct AgentConfig {
    int timeoutMs = 1000;
    int guardMs = PortBinding::kDefaultGuardMs;
    std::map<int, std::string> bindings;  // empty path: port removed
    struct PortSettings {
        std::optional<Parity> parity;
        std::optional<int> stopBits;
        std::optional<int> timeoutMs;
        std::optional<int> guardMs;
    };
    std::map<int, PortSettings> settings;
};

struct ConfigResult {
    AgentConfig config;
    std::vector<std::string> warnings;  // "line 7: ..." for each line that was not understood
};

ConfigResult parseConfig(const std::string& text);

// The port table: the ini bindings first; then every discovered device that the ini does
// not bind gets the next free number from 1 up, in sorted order; then the built-in
// simulated meters at 201–204, unless the ini names that number or binds that meter
// elsewhere. Sorted by number.
std::vector<PortBinding> buildPortTable(const AgentConfig& config,
                                        std::vector<std::string> discoveredDevices,
                                        std::vector<std::string>* warnings = nullptr);

inline constexpr int kFirstSimPort = 201;
inline constexpr int kSimPorts = 4;

} // namespace agent
