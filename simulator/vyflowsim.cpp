// vyflowsim: a simulated flow meter serving Modbus RTU on a pseudo-terminal or a serial device.
// Plain POSIX: one thread, poll() on the line and on a self-pipe that the signal handler
// writes, so SIGTERM/SIGINT end the program between two frames, even while a reply is held.

#include "wire/HexText.h"
#include "simulator/FlowMeter.h"
#include "simulator/MeterLine.h"
#include "simulator/NetServe.h"
#include "simulator/RtuFramer.h"
#include "simulator/WirePace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef SPECTR_VERSION
#define SPECTR_VERSION "0"
#endif

namespace {

// Usage errors end with 2, apart from 1 for a line, pipe or signal setup that fails at run time.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Filled by parseOptions through valueOptions and applyFlag, then completed by finishOptions;
// `meter` collects the per-meter settings that the single default meter uses and that are passed
// along with every --meter text.
struct Options {
    bool pty = false;
    std::string port;
    sim::FlowMeterConfig meter;
    std::uint32_t baud = 9600;
    bool realtime = false;
    std::optional<double> replyGapMs;  // --realtime: silence before a reply; none: the RTU minimum
    bool verbose = false;
    // Several meters on the line (--meter ADDRESS:VARIANT[:BAUD[:PARITY]]); none: the one of
    // --address and --variant.
    std::vector<std::string> meterTexts;
    // Built by finishOptions from meterTexts; after it the list holds at least one meter, with
    // distinct addresses.
    std::vector<sim::MeterSetup> meters;
    // On the network instead of a line: --listen (RTU over TCP) or --modbus-tcp, HOST:PORT.
    std::string listen;
    // Set together with `listen` by listenOption; only meaningful when `listen` is not empty.
    bool modbusTcp = false;
};

const char* const kUsage =
    "Usage: vyflowsim [--pty | --port PATH] [options]\n"
    "A simulated flow meter answering Modbus RTU requests.\n"
    "\n"
    "  --pty             open a pseudo-terminal, print its path and serve it (the default)\n"
    "  --port PATH       serve a serial device (or an existing pseudo-terminal) instead\n"
    "  --address N       Modbus address, 1..247 (default 36)\n"
    "  --variant V       V01, V02, V03 or V04 (default V03); V01/V02 send the CRC high byte\n"
    "                    first, V03/V04 in standard Modbus order\n"
    "  --either-crc-order\n"
    "                    accept requests with the CRC in either byte order (replies keep\n"
    "                    the variant's order)\n"
    "  --baud N          line speed (default 9600); sets the device, the 3.5-character\n"
    "                    silence that ends an unknown request, and the --realtime hold\n"
    "  --realtime        behave like a wire at that speed (for a pseudo-terminal, which\n"
    "                    delivers at once): answer after the request's own time on the\n"
    "                    wire and send the reply byte by byte at the line's pace\n"
    "  --reply-gap MS    with --realtime: silence between a request's end and the reply\n"
    "                    (0..10000 ms, fractions allowed; default the RTU minimum of 3.5\n"
    "                    characters, 1.75 ms above 19200 baud)\n"
    "  --drop P          leave a request unanswered with probability P (0..1)\n"
    "  --corrupt-crc P   answer with a wrong CRC with probability P\n"
    "  --exception P     answer with exception 06 (busy) with probability P\n"
    "  --delay MS        hold each reply a further 0..MS ms, at random (0..60000)\n"
    "  --seed N          seed of the noise and fault generator (default 1)\n"
    "  --fault FAULT     a signal fault, KIND,AMOUNT[,at=HZ][,from=T][,ramp=T]; KIND is\n"
    "                    shift (%), amplitude (%), noise (dB), interferer (dB, at=HZ),\n"
    "                    broaden (factor) or disagree (%); may be repeated\n"
    "  --scenario FILE   signal faults from a file, one fault a line ('#' comments)\n"
    "  --meter A:V[:BAUD[:PARITY]]\n"
    "                    a meter at address A of variant V on the line (repeat for several,\n"
    "                    e.g. --meter 36:V03 --meter 17:V01); with BAUD it answers only\n"
    "                    while a pseudo-terminal runs at that rate (PARITY N, E or O: where\n"
    "                    the line reports one; a pseudo-terminal takes no parity)\n"
    "  --listen HOST:PORT\n"
    "                    serve on TCP instead, RTU frames over the stream (a transparent\n"
    "                    gateway); port 0: any free one, named in the ready line\n"
    "  --modbus-tcp HOST:PORT\n"
    "                    serve Modbus TCP (MBAP header; the unit picks the meter)\n"
    "  -v, --verbose     log every request and reply (hex) to stderr\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Prints \"vyflowsim: ready on PATH\" once it serves; ends on SIGTERM or SIGINT.\n";

// Prints the message with a pointer to --help and gives the usage exit code, so callers can return
// its result directly.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "vyflowsim: %s\nTry 'vyflowsim --help'.\n", message.c_str());
    return kExitUsage;
}

// A leading sign is rejected because strtoul would accept '-1' and negate it into a huge value; a
// leading space because strtoul skips whitespace. The end test rejects trailing text such as
// '12x'.
std::optional<unsigned long> parseUnsigned(const std::string& text, unsigned long lo, unsigned long hi)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// The negated range test also rejects NaN, which fails every comparison; strtod's skipping of
// leading whitespace is left alone here.
std::optional<double> parseProbability(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        return std::nullopt;
    return v;
}

// A decimal number of milliseconds from 0 to `hi`.
std::optional<double> parseMs(const std::string& text, double hi)
{
    // Same checks as parseProbability with the upper bound `hi`, plus a leading space rejected;
    // fractions such as '0.5' are allowed.
    if (text.empty() || text[0] == ' ')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(v >= 0.0 && v <= hi))
        return std::nullopt;
    return v;
}

// A scenario file: a regular file of at most 1 MiB.
bool readSmallFile(const std::string& path, std::string& text, std::string& error)
{
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer; fstat then
    // rejects anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Checked after each append of up to 4096 bytes, so a file of exactly 1 MiB passes and one
        // byte more fails.
        if (text.size() > (1u << 20)) {
            ::close(fd);
            error = path + " is larger than 1 MiB";
            return false;
        }
    }
    ::close(fd);
    return true;
}

// V01..V04, in either case, or just the number 1..4.
std::optional<sim::Variant> parseVariant(const std::string& text)
{
    // Example: 'v03' and 'V03' become '3', '3' stays; 'V3' or 'V10' keep a length other than 1 and
    // are rejected. The digit's value is cast straight to sim::Variant.
    std::string digits = text;
    if (digits.size() == 3 && (digits[0] == 'V' || digits[0] == 'v') && digits[1] == '0')
        digits = digits.substr(2);
    if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '4')
        return static_cast<sim::Variant>(digits[0] - '0');
    return std::nullopt;
}

// Returns kExitOk to run, or the exit code to end with (help and version end with 0 too,
// signalled through `done`).
// What is wrong with an option's value; nothing when it is right.
using Why = std::optional<std::string>;

// Shared by --drop, --corrupt-crc and --exception: on success writes the probability into `into`,
// otherwise leaves it as it was.
Why probability(const std::string& option, const std::string& v, double& into)
{
    const auto p = parseProbability(v);
    if (!p)
        return option + " must be a probability from 0 to 1, not '" + v + "'";
    into = *p;
    return std::nullopt;
}

// Shared by --listen and --modbus-tcp: the option's own name chooses the mode, and a second use of
// either is refused. The text is only checked here and kept as given; main parses it again.
Why listenOption(const std::string& option, const std::string& v, Options& o)
{
    if (!o.listen.empty())
        return "--listen and --modbus-tcp may be given once, and not both";
    if (!sim::parseHostPort(v))
        return option + " needs HOST:PORT (IPv6 as [ADDRESS]:PORT), not '" + v + "'";
    o.listen = v;
    o.modbusTcp = option == "--modbus-tcp";
    return std::nullopt;
}


// An option with a value: applies it to the options, or says what is wrong with it.
using ValueOption = Why (*)(const std::string& option, const std::string& v, Options& o);

// Built once, on the first call, and looked up by the option name with any '=value' already cut
// off; std::less<> allows lookups without building a key of the map's own type.
const std::map<std::string, ValueOption, std::less<>>& valueOptions()
{
    static const std::map<std::string, ValueOption, std::less<>> table = {
        {"--port",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             if (v.empty())
                 return "--port needs a device path";
             o.port = v;
             return std::nullopt;
         }},
        {"--address",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto n = parseUnsigned(v, 1, 247);
             if (!n)
                 return "--address must be a number from 1 to 247, not '" + v + "'";
             o.meter.address = static_cast<std::uint8_t>(*n);
             return std::nullopt;
         }},
        {"--variant",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto variant = parseVariant(v);
             if (!variant)
                 return "--variant must be V01, V02, V03 or V04, not '" + v + "'";
             o.meter.variant = *variant;
             return std::nullopt;
         }},
        {"--baud",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto n = parseUnsigned(v, 50, 4000000);
             if (!n)
                 return "--baud must be a number from 50 to 4000000, not '" + v + "'";
             o.baud = static_cast<std::uint32_t>(*n);
             return std::nullopt;
         }},
        {"--drop", [](const std::string& option, const std::string& v, Options& o) { return probability(option, v, o.meter.faults.drop); }},
        {"--corrupt-crc",
         [](const std::string& option, const std::string& v, Options& o) { return probability(option, v, o.meter.faults.corruptCrc); }},
        {"--exception",
         [](const std::string& option, const std::string& v, Options& o) { return probability(option, v, o.meter.faults.exception); }},
        {"--delay",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto n = parseUnsigned(v, 0, 60000);
             if (!n)
                 return "--delay must be a number of ms from 0 to 60000, not '" + v + "'";
             o.meter.faults.delayMs = static_cast<int>(*n);
             return std::nullopt;
         }},
        {"--reply-gap",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto ms = parseMs(v, 10000.0);
             if (!ms)
                 return "--reply-gap must be a number of ms from 0 to 10000, not '" + v + "'";
             o.replyGapMs = *ms;
             return std::nullopt;
         }},
        {"--meter",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             // Only kept here; finishOptions parses them once every option has been applied to
             // o.meter, which it passes along with each text, so their place on the command line
             // does not matter.
             o.meterTexts.push_back(v);
             return std::nullopt;
         }},
        {"--listen", listenOption},
        {"--modbus-tcp", listenOption},
        {"--seed",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             const auto n = parseUnsigned(v, 0, 0xFFFFFFFFul);
             if (!n)
                 return "--seed must be a number from 0 to 4294967295, not '" + v + "'";
             o.meter.seed = static_cast<std::uint32_t>(*n);
             return std::nullopt;
         }},
        {"--fault",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             std::string why;
             const auto fault = sim::parseSignalFault(v, why);
             if (!fault)
                 return "--fault: " + why;
             // Each --fault appends, as does --scenario, so faults from both accumulate in
             // command-line order.
             o.meter.scenario.faults.push_back(*fault);
             return std::nullopt;
         }},
        {"--scenario",
         [](const std::string&, const std::string& v, Options& o) -> Why {
             std::string text, why;
             if (!readSmallFile(v, text, why))
                 return "--scenario: " + why;
             const auto scenario = sim::parseScenario(text, why);
             if (!scenario)
                 return "--scenario " + v + ": " + why;
             o.meter.scenario.faults.insert(o.meter.scenario.faults.end(), scenario->faults.begin(),
                                            scenario->faults.end());
             return std::nullopt;
         }},
    };
    return table;
}

// An option without a value; false when `arg` is none.
bool applyFlag(const std::string& arg, Options& o)
{
    // Returns true after setting the flag, so parseOptions can reject an inline '=value' given to
    // it.
    if (arg == "--pty")
        o.pty = true;
    else if (arg == "--realtime")
        o.realtime = true;
    else if (arg == "--either-crc-order")
        o.meter.acceptEitherCrcOrder = true;
    else if (arg == "-v" || arg == "--verbose")
        o.verbose = true;
    else
        return false;
    return true;
}

// What the options say together: the line or the network, and the meters on it.
int finishOptions(Options& o)
{
    // Checks between options run only after every option is in, so their order does not matter.
    if (o.pty && !o.port.empty())
        return usageError("--pty and --port exclude each other");
    if (!o.listen.empty() && (o.pty || !o.port.empty()))
        return usageError("--listen and --modbus-tcp serve the network: not with --pty or --port");
    for (const auto& text : o.meterTexts) {
        std::string why;
        auto setup = sim::parseMeterSetup(text, o.meter, &why);
        if (!setup)
            return usageError("--meter " + text + ": " + why);
        // The default meter is not in the list yet, so only --meter entries are compared with each
        // other.
        for (const auto& other : o.meters)
            if (other.config.address == setup->config.address)
                return usageError("--meter " + text + ": two meters at address " + std::to_string(other.config.address));
        o.meters.push_back(*setup);
    }
    // Without --meter, the one meter from --address, --variant and the rest of o.meter, with
    // neither optional setting.
    if (o.meters.empty())
        o.meters.push_back(sim::MeterSetup{o.meter, std::nullopt, std::nullopt});
    // Neither the network nor --port given: the pseudo-terminal is the default.
    if (o.listen.empty() && o.port.empty())
        o.pty = true;
    return kExitOk;
}

int parseOptions(int argc, char** argv, Options& o, bool& done)
{
    done = false;
    for (int i = 1; i < argc; ++i) {
        // Only '--' options split at '=', so '-v=1' stays whole and is reported as unknown.
        std::string arg = argv[i];
        std::optional<std::string> inlineValue; // --name=value
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        // Help and version end the parsing at once with exit code 0; options after them are not
        // checked.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            if (arg == "--version")
                std::printf("vyflowsim %s\n", SPECTR_VERSION);
            else
                std::fputs(kUsage, stdout);
            done = true;
            return kExitOk;
        }
        if (applyFlag(arg, o)) {
            if (inlineValue)
                return usageError("option " + arg + " takes no value");
            continue;
        }
        const auto option = valueOptions().find(arg);
        if (option == valueOptions().end())
            return usageError("unknown option '" + arg + "'");
        // The next argument is taken as the value whatever it looks like, so '--port --pty' serves
        // a device named '--pty'.
        if (!inlineValue && i + 1 < argc)
            inlineValue = std::string(argv[++i]);
        if (!inlineValue)
            return usageError("option " + arg + " needs a value");
        if (const Why why = option->second(arg, *inlineValue, o))
            return usageError(*why);
    }
    return finishOptions(o);
}

// The self-pipe: onSignal writes to [1], and every wait polls [0].
int gSignalPipe[2] = {-1, -1};

// write is allowed in a signal handler; errno is restored so the code the signal interrupted still
// sees its own, and the write end is non-blocking so a full pipe drops the byte instead of hanging
// the handler.
void onSignal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
    errno = saved;
}

bool installSignals()
{
    // Both ends get close-on-exec and O_NONBLOCK. sa_flags stays 0, without SA_RESTART, so a
    // blocked poll or ppoll returns EINTR and the loops around them check the pipe again.
    if (::pipe(gSignalPipe) != 0)
        return false;
    for (int fd : gSignalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

// Maps a rate to its termios constant; rates outside the table give nothing, so --baud accepts
// values from 50 to 4000000 that makeRaw may still refuse.
std::optional<speed_t> speedFor(std::uint32_t baud)
{
    struct Pair {
        std::uint32_t baud;
        speed_t speed;
    };
    static const Pair pairs[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Pair& p : pairs)
        if (p.baud == baud)
            return p.speed;
    return std::nullopt;
}

// Raw 8N1 at `baud`; a pseudo-terminal accepts the speed and ignores it.
bool makeRaw(int fd, std::uint32_t baud, std::string& error)
{
    // tcgetattr fails on anything that is not a terminal. CLOCAL ignores modem control lines,
    // CREAD enables receiving, clearing CSTOPB and PARENB gives one stop bit and no parity, and
    // VMIN 1 with VTIME 0 makes a read return as soon as one byte is in.
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        error = std::string("not a terminal device: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const auto speed = speedFor(baud);
    if (!speed) {
        error = "the line cannot run at " + std::to_string(baud) + " baud";
        return false;
    }
    ::cfsetispeed(&tio, *speed);
    ::cfsetospeed(&tio, *speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::string("cannot set the line: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Filled by openPty or openPort; keeper stays -1 on a serial device, which is how lineSettings and
// run tell the two apart.
struct Line {
    int fd = -1;      // what we read requests from and write replies to
    int keeper = -1;  // our own hold on a pty's far side, see openPty()
    std::string path; // what a master opens
};

// The far side stays open in this process too: without it the master reads EIO each time
// the last client closes, and the line settings would fall back to the cooked defaults
// (echo on) before the next client sets its own.
bool openPty(Line& line, std::uint32_t baud, std::string& error)
{
    // posix_openpt, grantpt and unlockpt must run in this order before the far side can be opened
    // by name.
    line.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.fd < 0 || ::grantpt(line.fd) != 0 || ::unlockpt(line.fd) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(line.fd);
    if (!name) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    line.path = name;
    // Its settings are shared with the master's side, so making it raw here sets the line for
    // clients too.
    line.keeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.keeper < 0) {
        error = "cannot open " + line.path + ": " + std::strerror(errno);
        return false;
    }
    // A pseudo-terminal runs at any speed; B9600 keeps makeRaw happy for unusual rates.
    if (!makeRaw(line.keeper, speedFor(baud) ? baud : 9600, error))
        return false;
    ::fcntl(line.fd, F_SETFL, ::fcntl(line.fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// O_NONBLOCK keeps the open from waiting for a modem carrier; tcflush then drops whatever the
// device held before this program started.
bool openPort(Line& line, const std::string& path, std::uint32_t baud, std::string& error)
{
    line.path = path;
    line.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        if (errno == EACCES)
            error += " (is this user in the group that owns the device, often 'dialout'?)";
        return false;
    }
    if (!makeRaw(line.fd, baud, error)) {
        error = path + ": " + error;
        return false;
    }
    ::tcflush(line.fd, TCIOFLUSH);
    return true;
}

// The rate and parity the line runs at now: on a pseudo-terminal, what the master's side set
// (the two sides share their settings); 0 / '\0' when unknown.
void lineSettings(const Line& line, std::uint32_t& baud, char& parity)
{
    // Leaves baud and parity as the caller set them when tcgetattr fails, and baud also when the
    // speed is none of the listed rates. Example: PARENB and PARODD set give 'O', PARENB alone
    // 'E'.
    termios tio{};
    if (::tcgetattr(line.keeper >= 0 ? line.keeper : line.fd, &tio) != 0)
        return;
    const speed_t speed = ::cfgetospeed(&tio);
    for (std::uint32_t b : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u})
        if (speedFor(b) == speed)
            baud = b;
    parity = (tio.c_cflag & PARENB) ? ((tio.c_cflag & PARODD) ? 'O' : 'E') : 'N';
}

using Clock = std::chrono::steady_clock;

// Microseconds since `origin` as a fraction, the time base shared by the framing start, the reply
// schedule and the waits.
double microsSince(Clock::time_point origin)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - origin).count();
}

// Waits until `untilUs` (microseconds after `origin`) unless a signal comes first; true when the
// wait ran out. ppoll takes nanoseconds: a character at 115200 baud is 86.8 us, far below poll()'s
// whole milliseconds.
bool waitUntilUnlessSignalled(Clock::time_point origin, double untilUs)
{
    for (;;) {
        // Recomputed on each pass, so a wait cut short by EINTR resumes with the time really left.
        const double left = untilUs - microsSince(origin);
        if (left <= 0)
            return true;
        pollfd p{gSignalPipe[0], POLLIN, 0};
        const auto ns = static_cast<long long>(left * 1000.0);
        // Example: 1500.5 us left becomes 1500500 ns, that is 0 seconds and 1500500 nanoseconds.
        const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int n = ::ppoll(&p, 1, &timeout, nullptr);
        // The pipe is not drained, so the main loop's next poll sees it readable too and ends the
        // loop.
        if (n > 0)
            return false;
        // Any other error counts as the wait having run out, so the caller goes on instead of
        // stopping.
        if (n < 0 && errno != EINTR)
            return true;
    }
}

// Writes all of `bytes`; a line that takes nothing for a second loses the rest of the reply.
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    // On EAGAIN, and on a write of 0 bytes, waits up to 1000 ms for room; a timeout or a poll
    // error gives up with the bytes written so far.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return false;
    }
    return true;
}

// Writes a reply at the line's pace: each byte once its character has left the wire (with a
// late start, the bytes already due go out together, so the pace never drifts behind). False with
// `signalled` set when a signal came first; false alone when the line failed.
bool writePaced(int fd, const std::vector<std::uint8_t>& reply, const sim::ReplySchedule& schedule,
                Clock::time_point origin, bool& signalled)
{
    // Example: at 9600 baud a byte takes 1041.7 us, so three bytes due at once after a late start
    // go out in one write, and the loop then sleeps until the fourth byte's end.
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const std::size_t due = schedule.bytesDue(microsSince(origin), reply.size());
        if (due > sent) {
            if (!writeAll(fd, {reply.begin() + static_cast<std::ptrdiff_t>(sent),
                               reply.begin() + static_cast<std::ptrdiff_t>(due)}))
                return false;
            sent = due;
            continue;
        }
        // Sleeps until byte `sent` would have left the wire, the moment bytesDue next grows.
        if (!waitUntilUnlessSignalled(origin, schedule.byteDoneUs(sent))) {
            signalled = true;
            return false;
        }
    }
    return true;
}

// Serves the meters on a line (a pseudo-terminal or a serial device) until a signal or the
// line's end: reads requests, frames them by their length or by silence, and answers each.
class LineServer {
public:
    // Keeps references only: the options and the meters must outlive the server.
    LineServer(const Options& o, sim::MeterLine& meters) : o_(o), meters_(meters) {}

    int run()
    {
        std::string error;
        // Either way, failure here ends the program before any ready line is printed.
        if (!(o_.pty ? openPty(line_, o_.baud, error) : openPort(line_, o_.port, o_.baud, error))) {
            std::fprintf(stderr, "vyflowsim: %s\n", error.c_str());
            return kExitFailure;
        }
        // The origin for microsSince and for the seconds handed to the meters.
        started_ = Clock::now();
        // A single meter from --address and --variant is named with its identification; meters
        // given with --meter are described by the MeterLine itself.
        if (o_.meterTexts.empty())
            std::printf("vyflowsim: ready on %s (%s, address %u, %u baud)\n", line_.path.c_str(),
                        std::string(sim::FlowMeter::identification(o_.meter.variant)).c_str(),
                        static_cast<unsigned>(o_.meter.address), static_cast<unsigned>(o_.baud));
        else
            std::printf("vyflowsim: ready on %s (%s; %u baud)\n", line_.path.c_str(), meters_.describe().c_str(),
                        static_cast<unsigned>(o_.baud));
        // The ready line must reach a reader through a pipe at once, where stdout would otherwise
        // be buffered.
        std::fflush(stdout);
        const int status = loop();
        // The keeper is closed only after the master's last use.
        if (line_.keeper >= 0)
            ::close(line_.keeper);
        ::close(line_.fd);
        return status;
    }

private:
    int loop()
    {
        sim::RtuFramer framer;
        // 3.5 characters of silence end a request of unknown length: 10 bits a character,
        // 9600 baud gives 3.65 ms; at least 2 ms, since faster lines and USB adapters jitter.
        const double silenceMs = std::max(2.0, sim::FlowMeter::wireTimeMs(1, o_.baud) * 3.5);
        // One read takes up to 4096 bytes; the framer slices them and keeps at most its own
        // maximum.
        std::vector<std::uint8_t> buffer(4096);
        double frameStartUs = 0;
        while (running_) {
            pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {line_.fd, POLLIN, 0}};
            // With nothing pending, poll waits without limit; with a partial request, a timeout of
            // 4 ms at 9600 baud (3.65 ms rounded up) counts as the silence that ends it.
            const int timeout = framer.pending() ? static_cast<int>(std::ceil(silenceMs)) : -1;
            const int n = ::poll(fds, 2, timeout);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "vyflowsim: poll: %s\n", std::strerror(errno));
                return kExitFailure;
            }
            // The signal is checked before the line, so a signal wins over data that arrived
            // together with it.
            if (fds[0].revents & POLLIN)
                break;
            // Silence with bytes pending: whatever is held is handed on as one request; flush
            // gives nothing when the buffer is empty.
            if (n == 0) {
                if (auto frame = framer.flush())
                    answer(*frame, frameStartUs);
                continue;
            }
            if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Only the read that starts a new request sets its start time; reads that continue a
            // partial request keep it.
            const bool newFrame = framer.pending() == 0;
            const ssize_t got = ::read(line_.fd, buffer.data(), buffer.size());
            if (got > 0) {
                if (newFrame)
                    frameStartUs = microsSince(started_);
                for (const auto& frame : framer.feed({buffer.data(), static_cast<std::size_t>(got)})) {
                    answer(frame, frameStartUs);
                    frameStartUs = microsSince(started_); // a request behind it in the same read
                    // answer clears running_ when a signal cut its wait or its paced write short;
                    // the remaining requests of this read are left unanswered.
                    if (!running_)
                        break;
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                std::fprintf(stderr, "vyflowsim: %s: %s\n", line_.path.c_str(),
                             got == 0 ? "the line was closed" : std::strerror(errno));
                return kExitFailure;
            }
        }
        return kExitOk;
    }

    // requestStartUs: when the read that brought the request's first byte returned.
    void answer(const std::vector<std::uint8_t>& request, double requestStartUs)
    {
        // Seconds since start, the time the meter's scenario and model run on.
        const double t = std::chrono::duration<double>(Clock::now() - started_).count();
        std::uint32_t lineBaud = 0;
        char lineParity = '\0';
        // Read before every request, so meters tied to a rate or a parity follow a client that
        // changes the pseudo-terminal's settings while it runs.
        lineSettings(line_, lineBaud, lineParity);
        const auto reply = meters_.respond(request, t, lineBaud, lineParity);
        if (o_.verbose)
            std::fprintf(stderr, "vyflowsim: <- %s\n", wire::BytesToHex(request).c_str());
        if (!reply) {
            if (o_.verbose)
                std::fprintf(stderr, "vyflowsim: -- no answer\n");
            return;
        }
        // The hold that the meters chose for this reply, read right after respond.
        const double extraUs = meters_.lastExtraDelayMs() * 1000.0;
        if (o_.verbose)
            std::fprintf(stderr, "vyflowsim: -> %s\n", wire::BytesToHex(*reply).c_str());
        bool sentOk = false;
        if (o_.realtime) {
            // The reply streams at the line's pace after the request's own time on the wire and
            // the silence between frames: 519 bytes at 9600 baud take 540.6 ms, at 115200 45.05 ms.
            const auto gapUs = o_.replyGapMs ? std::optional<double>(*o_.replyGapMs * 1000.0) : std::nullopt;
            const auto schedule = sim::scheduleReply(requestStartUs, microsSince(started_), request.size(),
                                                     o_.baud, extraUs, gapUs);
            bool signalled = false;
            sentOk = writePaced(line_.fd, *reply, schedule, started_, signalled);
            if (signalled) {
                running_ = false;
                return;
            }
        } else {
            // Without --realtime the reply goes out whole, after the meter's own hold only; a
            // signal during that hold ends the server without answering.
            if (extraUs > 0 && !waitUntilUnlessSignalled(started_, microsSince(started_) + extraUs)) {
                running_ = false;
                return;
            }
            sentOk = writeAll(line_.fd, *reply);
        }
        if (!sentOk)
            std::fprintf(stderr, "vyflowsim: reply not sent: %s\n", errno ? std::strerror(errno) : "line blocked");
    }

    const Options& o_;
    sim::MeterLine& meters_;
    Line line_;
    Clock::time_point started_;
    bool running_ = true;
};

} // namespace

// Parses the options, ignores SIGPIPE, installs the signal pipe, builds the meters, then serves
// either a line or the network until a signal.
int main(int argc, char** argv)
{
    Options o;
    bool done = false;
    if (const int rc = parseOptions(argc, argv, o, done); rc != kExitOk || done)
        return rc;

    // The ready line goes to whoever started us; if they stop listening, that is no reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    if (!installSignals()) {
        std::fprintf(stderr, "vyflowsim: cannot set up signal handling: %s\n", std::strerror(errno));
        return kExitFailure;
    }

    // Built once from o.meters and shared by whichever server runs.
    sim::MeterLine meters(o.meters);
    if (o.listen.empty())
        return LineServer(o, meters).run();
    const auto started = Clock::now();
    // listenOption has already accepted this text, so the result is dereferenced without a check.
    const auto hostPort = sim::parseHostPort(o.listen);
    sim::NetServeOptions net;
    net.host = hostPort->first;
    net.port = hostPort->second;
    net.modbusTcp = o.modbusTcp;
    net.baud = o.baud;
    net.verbose = o.verbose;
    // The network server gets its own clock: seconds since this point, handed to the meters as
    // their time.
    return sim::serveNetwork(net, meters, gSignalPipe[0], [started] {
        return std::chrono::duration<double>(Clock::now() - started).count();
    });
}
