// vyflowsim as a process: it announces its pseudo-terminal, serves it, is read by an
// independent Modbus master (mbpoll) and ends cleanly on a signal sent to its own PID.

#include "simulator/FlowMeter.h"
#include "ModbusTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// posix_spawn takes the environment explicitly; the test passes its own to the child.
extern char** environ;

using namespace simtest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(10); // a bound on waiting, not a pause

// One vyflowsim, its stdout and stderr on pipes; killed by PID if a test leaves it running.
class SimProcess {
public:
    // A failed pipe or spawn leaves pid_ at -1, and the waits below then find no process.
    explicit SimProcess(std::vector<std::string> args)
    {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout and stderr become the pipes' write ends; the read ends are closed in
        // the child so only the parent holds them.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        // argv[0] is the binary's own path.
        args.insert(args.begin(), VYFLOWSIM_PATH);
        std::vector<char*> argv;
        // argv points into args, which lives until after the spawn.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VYFLOWSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // With the write ends closed in the parent, a read sees end of file once the child exits.
        out_ = out[0];
        err_ = err[0];
    }
    ~SimProcess()
    {
        // Kills and reaps whatever still runs so no test leaves a simulator behind; waitExit
        // clears pid_ after a normal end.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
        if (err_ >= 0)
            ::close(err_);
    }

    // The path from the "ready on PATH" line; empty if it never came.
    std::string waitReady()
    {
        std::string text;
        const auto until = Clock::now() + kDeadline;
        while (Clock::now() < until) {
            // Only the first full line counts: it must carry the marker, and the path runs from
            // after it to the next space or newline, so "vyflowsim: ready on P\n" gives P.
            const auto nl = text.find('\n');
            if (nl != std::string::npos) {
                const std::string marker = "vyflowsim: ready on ";
                const auto at = text.find(marker);
                if (at == std::string::npos || at > nl)
                    return {};
                const auto from = at + marker.size();
                return text.substr(from, text.find_first_of(" \n", from) - from);
            }
            // Gives up when stdout closes or the deadline passes before a newline.
            if (!readSome(out_, text, until))
                break;
        }
        return {};
    }

    // Waits for the exit; the exit status, or -1 if it did not end or died of a signal.
    int waitExit()
    {
        const auto until = Clock::now() + kDeadline;
        while (Clock::now() < until) {
            int status = 0;
            // WNOHANG lets the loop poll; reading stderr for 50 ms between checks collects its
            // text and keeps the child from blocking on a full pipe.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Reaped, so the destructor must not kill this PID.
                pid_ = -1;
                // An end by signal counts as -1, the same as no end within the deadline.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            readSome(err_, stderrText_, Clock::now() + std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::string drainStderr()
    {
        // One more read of up to 200 ms, then everything collected, including what waitExit read.
        readSome(err_, stderrText_, Clock::now() + std::chrono::milliseconds(200));
        return stderrText_;
    }

    pid_t pid() const { return pid_; }

private:
    // Reads what is there within the deadline; false at end of file or when time is up.
    static bool readSome(int fd, std::string& into, Clock::time_point until)
    {
        // Poll waits at most the time left; one read takes up to 512 bytes of what is there.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string stderrText_;
};

std::string findMbpoll()
{
    // Searches PATH, or /usr/bin:/bin when it is unset, for an executable mbpoll; an empty entry
    // means the current directory.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= lets a trailing colon yield a final empty entry.
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/mbpoll";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

struct RunResult {
    int status = -1;
    std::string output;
};

RunResult run(const std::string& command)
{
    RunResult r;
    // stderr is merged into the captured output; status is the exit code, or -1 when popen fails
    // or the shell did not exit normally.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// mbpoll prints one "[ref]: <tab>value" line per register.
std::map<int, long> mbpollValues(const std::string& output)
{
    std::map<int, long> values;
    std::size_t pos = 0;
    // Every '[' is tried as the start of "[ref]: value"; non-matching text is skipped one
    // character on, and a repeated ref keeps its last value.
    while ((pos = output.find('[', pos)) != std::string::npos) {
        int ref = 0;
        long value = 0;
        if (std::sscanf(output.c_str() + pos, "[%d]: %ld", &ref, &value) == 2)
            values[ref] = value;
        ++pos;
    }
    return values;
}

class VyflowsimWithMbpoll : public ::testing::Test {
protected:
    // Without mbpoll on PATH these tests are skipped, not failed.
    void SetUp() override
    {
        mbpoll_ = findMbpoll();
        if (mbpoll_.empty())
            GTEST_SKIP() << "mbpoll is not installed";
    }
    std::string mbpoll(const std::string& pty, const std::string& args)
    {
        // RTU at 9600 baud, no parity, slave 36, one poll per run; args choose table, start and
        // count, and the PTY path comes last.
        return mbpoll_ + " -m rtu -b 9600 -P none -a 36 -1 " + args + " " + pty;
    }
    std::string mbpoll_;
};

} // namespace

TEST_F(VyflowsimWithMbpoll, ReadsTheSameInputRegistersAsTheModel)
{
    // --pty makes the simulator serve a pseudo-terminal and announce its path.
    SimProcess sim({"--pty", "--variant", "V03"});
    const std::string pty = sim.waitReady();
    ASSERT_FALSE(pty.empty()) << sim.drainStderr();

    // -t 3 reads input registers and -0 numbers them from 0, so this reads R0..R9.
    const RunResult r = run(mbpoll(pty, "-t 3 -0 -r 0 -c 10"));
    ASSERT_EQ(r.status, 0) << r.output;

    // R0..R9 hold no live values, so any moment of a V03 model gives them.
    sim::FlowMeterConfig config;
    config.variant = sim::Variant::V03;
    sim::FlowMeter model(config);
    const auto expected = model.inputRegisters(0, 10, 0.0);
    ASSERT_TRUE(expected);
    const auto values = mbpollValues(r.output);
    // Exactly ten parsed lines, one per register.
    ASSERT_EQ(values.size(), 10u) << r.output;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(values.at(i), (*expected)[static_cast<std::size_t>(i)]) << "register " << i;
    EXPECT_EQ(values.at(2), 12345); // the serial number

    ::kill(sim.pid(), SIGTERM);
    // SIGTERM must end the process with status 0.
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST_F(VyflowsimWithMbpoll, ReportSlaveIdAndExceptionsReadByAnotherMaster)
{
    SimProcess sim({"--pty", "--variant=V04", "--address", "36"});
    const std::string pty = sim.waitReady();
    ASSERT_FALSE(pty.empty()) << sim.drainStderr();

    // -u sends Report Slave ID; the printed reply must include the V04 text.
    const RunResult id = run(mbpoll(pty, "-u"));
    EXPECT_EQ(id.status, 0) << id.output;
    EXPECT_NE(id.output.find("V04"), std::string::npos) << id.output;

    // A long read from the spectrum (mbpoll reads at most 125 registers): a live floor.
    const RunResult spectrum = run(mbpoll(pty, "-t 3 -0 -r 256 -c 125"));
    ASSERT_EQ(spectrum.status, 0) << spectrum.output;
    const auto values = mbpollValues(spectrum.output);
    // Registers 256..380 all lie in the spectrum block 0x00FF..0x01FF, and each must be above
    // zero.
    ASSERT_EQ(values.size(), 125u);
    for (const auto& [ref, v] : values)
        EXPECT_GT(v, 0) << "point at register " << ref;

    // Register 89 (0x59) is the gap after the parameter block; exception 2 is printed as Illegal
    // data address.
    const RunResult gap = run(mbpoll(pty, "-t 3 -0 -r 89 -c 1"));
    EXPECT_NE(gap.status, 0);
    EXPECT_NE(gap.output.find("Illegal data address"), std::string::npos) << gap.output;

    // -t 4 reads holding registers, function 0x03, which draws exception 1.
    const RunResult holding = run(mbpoll(pty, "-t 4 -0 -r 0 -c 1"));
    EXPECT_NE(holding.status, 0);
    EXPECT_NE(holding.output.find("Illegal function"), std::string::npos) << holding.output;

    ::kill(sim.pid(), SIGINT);
    // SIGINT must end it with 0 as SIGTERM does.
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST_F(VyflowsimWithMbpoll, HighByteFirstVariantDoesNotAnswerStandardCrc)
{
    SimProcess sim({"--pty", "--variant", "V01"});
    const std::string pty = sim.waitReady();
    ASSERT_FALSE(pty.empty()) << sim.drainStderr();
    // V01 wants the CRC high byte first, so mbpoll's standard-order request is ignored; -o 0.2
    // caps the wait and no values appear.
    const RunResult r = run(mbpoll(pty, "-o 0.2 -t 3 -0 -r 0 -c 1"));
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(mbpollValues(r.output).empty()) << r.output;
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

// Each fault option at probability 1, as another master sees it.
TEST_F(VyflowsimWithMbpoll, SignalFaultsFromTheCommandLineAndAFileReachTheRegisters)
{
    // The flow reading 50 % above what R87 says (2.5 % of F1 per m3/h); the amplitude R88
    // halved from the file (12000..20000 without it).
    char path[] = "/tmp/vyflowsim-scenario-XXXXXX";
    // mkstemp replaces XXXXXX in path with a unique name and opens that file.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "# halved\namplitude -50\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // One fault from the command line and one from the file, both acting on the same process.
    SimProcess sim({"--fault", "disagree,50", "--scenario", path});
    const std::string pty = sim.waitReady();
    ASSERT_FALSE(pty.empty()) << sim.drainStderr();
    const RunResult r = run(mbpoll(pty, "-t 3 -0 -r 84 -c 5"));
    ::unlink(path);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto v = mbpollValues(r.output);
    ASSERT_EQ(v.size(), 5u) << r.output;
    // Masking to 16 bits turns a register printed as negative back into its unsigned value.
    const double flow = static_cast<double>(v.at(85)) + static_cast<double>(v.at(84) & 0xFFFF) / 65536.0;
    // R87 / 32768 is the share of F1 and dividing by 0.025 gives the flow R87 implies; R87 = 8192
    // means 25 % and a flow of 10, so the decoded flow must be 15.
    EXPECT_NEAR(flow / (static_cast<double>(v.at(87) & 0xFFFF) / (0.025 * 32768.0)), 1.5, 0.01) << r.output;
    // Halving 12000..20000 gives 6000..10000; the bounds leave 500 either side.
    EXPECT_LT(v.at(88) & 0xFFFF, 10500) << r.output;
    EXPECT_GT(v.at(88) & 0xFFFF, 5500) << r.output;
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

TEST_F(VyflowsimWithMbpoll, FaultOptionsReachTheLine)
{
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--exception", "1"}, "busy"},
        {{"--corrupt-crc", "1"}, "Invalid CRC"},
        {{"--drop", "1"}, "timed out"},
    };
    // Each option at probability 1 makes every reply fail the same way, and mbpoll's printed error
    // names which.
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        const std::string pty = sim.waitReady();
        ASSERT_FALSE(pty.empty()) << sim.drainStderr();
        const RunResult r = run(mbpoll(pty, "-o 0.2 -t 3 -0 -r 0 -c 2"));
        EXPECT_NE(r.status, 0) << c.error;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        ::kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.waitExit(), 0) << c.error;
    }
}

namespace {

// O_NOCTTY keeps the PTY from becoming the controlling terminal; cfmakeraw turns off echo, line
// editing and character translation so binary frames pass unchanged.
int openRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Reads exactly `count` bytes or until the deadline.
Bytes readBytes(int fd, std::size_t count)
{
    Bytes got;
    const auto until = Clock::now() + kDeadline;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        std::uint8_t buf[1024];
        // Never asks for more than the bytes still missing, so anything past count stays unread.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

} // namespace

// Two requests in one write (as a USB adapter may deliver them) get two whole replies, the
// 519-byte spectrum with its wrapped byte count among them.
TEST(Vyflowsim, AnswersMergedRequestsOnItsPty)
{
    SimProcess sim({"--pty", "--variant", "V02", "--seed", "9"});
    const std::string pty = sim.waitReady();
    ASSERT_FALSE(pty.empty()) << sim.drainStderr();
    const int fd = openRaw(pty);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    // V02 wants high byte first, so both 8-byte requests are built that way and go out as 16 bytes
    // in one write.
    Bytes requests = readInputRegisters(36, 0x00FF, 257, true);
    const Bytes params = readInputRegisters(36, 0x0000, 89, true);
    requests.insert(requests.end(), params.begin(), params.end());
    ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));

    // 519 + 183 = 702 bytes, spectrum reply first, in request order.
    const Bytes replies = readBytes(fd, 519 + 183);
    ASSERT_EQ(replies.size(), 519u + 183u);
    const Bytes spectrum(replies.begin(), replies.begin() + 519);
    const Bytes parameters(replies.begin() + 519, replies.end());
    // The spectrum count wraps to 2 (514 & 0xFF), while the parameter count 178 is exact.
    EXPECT_EQ(spectrum[2], 2);
    EXPECT_TRUE(crcMatches(spectrum, true));
    EXPECT_EQ(parameters[2], 178);
    EXPECT_TRUE(crcMatches(parameters, true));
    ::close(fd);

    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.waitExit(), 0);
}

// Every bad option must end the process with status 2 and name the option or the reason on stderr:
// unknown options, addresses 0 and 248, an unknown variant, values that are non-numeric, negative,
// NaN or out of range, a missing value, --pty with --port, a value on --pty, bad fault text, and a
// missing or non-regular scenario file.
TEST(Vyflowsim, BadOptionsEndWithCodeTwoAndSayWhy)
{
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--address", "0"}, "--address"},
        {{"--address", "248"}, "--address"},
        {{"--variant", "V05"}, "--variant"},
        {{"--baud", "fast"}, "--baud"},
        {{"--drop", "1.5"}, "--drop"},
        {{"--corrupt-crc=-0.1"}, "--corrupt-crc"},
        {{"--delay", "-3"}, "--delay"},
        {{"--reply-gap", "-1"}, "--reply-gap"},
        {{"--reply-gap=soon"}, "--reply-gap"},
        {{"--reply-gap", "nan"}, "--reply-gap"},
        {{"--seed"}, "--seed"},
        {{"--pty", "--port", "/dev/null"}, "exclude"},
        {{"--pty=yes"}, "--pty"},
        {{"--fault", "wobble,3"}, "unknown fault 'wobble'"},
        {{"--fault", "interferer,-20"}, "at=HZ"},
        {{"--scenario", "/nonexistent/faults.txt"}, "--scenario"},
        {{"--scenario", "/dev/null"}, "not a regular file"},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.waitExit(), 2) << c.mentions;
        EXPECT_NE(sim.drainStderr().find(c.mentions), std::string::npos) << c.mentions;
    }
}

TEST(Vyflowsim, PortThatIsNotASerialLineIsAnError)
{
    SimProcess sim({"--port", "/nonexistent/tty"});
    // A port that cannot be opened ends with status 1, not 2, and stderr names the path.
    EXPECT_EQ(sim.waitExit(), 1);
    EXPECT_NE(sim.drainStderr().find("/nonexistent/tty"), std::string::npos);
}
