// The session bus and the agent against the wire: one 519-byte reply as 130 chunks over the
// bus, and the whole request → reply round trip through vyagent, with its built-in
// simulated meter or vyflowsim on a pseudo-terminal, unpaced and paced at 115200 baud
// (8 + 519 bytes, 10 bits each: 45.75 ms on the wire). Each against the path before
// batches (Arg 0) in the same run.

#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ReadyChild.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

void BM_SessionBus_130ChunkReply(benchmark::State& state) {
    testbus::startPrivateBus();
    platform::DBusBus bus;
    const auto id = bus.registerMessage("WM_VYSKSENDSTRING");
    std::size_t got = 0;
    auto agent = bus.createWindow([](const platform::Message&) {});
    auto client = bus.createWindow([&](const platform::Message&) { ++got; });
    for (auto _ : state) {
        got = 0;
        for (std::uint32_t k = 1; k <= 130; ++k) bus.send(agent->handle(), client->handle(), id, k << 24 | 130u << 16 | 3u, k);
        if (!testbus::waitUntil([&] { return got == 130; }, 10000)) {
            state.SkipWithError("chunks lost");
            break;
        }
    }
    state.counters["messages/s"] = benchmark::Counter(double(state.iterations()) * 130, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionBus_130ChunkReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU seconds of this process (both ends of the bus here).
double ownCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// One 519-byte reply (130 chunks) from one window to another: Arg 0 = a Send call per
// chunk (the path before batches), 1 = sendBatch. cpu_ms_per_reply is this process's CPU
// time, sender and receiver together.
void BM_SessionBus_519ByteReply_CPU(benchmark::State& state) {
    testbus::startPrivateBus();
    platform::DBusBus bus;
    const auto id = bus.registerMessage("WM_VYSKSENDSTRING");
    std::size_t got = 0;
    auto agent = bus.createWindow([](const platform::Message&) {});
    auto client = bus.createWindow([&](const platform::Message&) { ++got; });
    std::vector<platform::OutMessage> reply;
    for (std::uint32_t k = 1; k <= 130; ++k) reply.push_back({id, k << 8 | 130u << 16 | 3u, k});
    const bool batched = state.range(0) == 1;
    auto once = [&] {
        got = 0;
        if (batched)
            bus.sendBatch(agent->handle(), client->handle(), reply);
        else
            for (const auto& m : reply) bus.send(agent->handle(), client->handle(), m.id, m.wParam, m.lParam);
        return testbus::waitUntil([&] { return got == 130; }, 10000);
    };
    once();  // the batch question is asked on the first batch
    testbus::waitUntil([&] { return !batched || bus.peerTakesBatches(client->handle()).has_value(); }, 10000);
    const double cpu0 = ownCpu();
    for (auto _ : state)
        if (!once()) {
            state.SkipWithError("chunks lost");
            break;
        }
    state.counters["cpu_ms_per_reply"] = (ownCpu() - cpu0) * 1000 / double(state.iterations());
    state.SetLabel(batched ? "SendBatch" : "Send per chunk");
}
BENCHMARK(BM_SessionBus_519ByteReply_CPU)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// ---- Round trips through vyagent -----------------------------------------------------------

// CPU time of every thread of a process, in ms, from the scheduler's own account (ns):
// /proc/PID/stat counts in 10 ms ticks, too coarse for tenths of a ms per exchange. The
// threads are listed once and their files kept open, so that a reading costs a few
// preads and not a walk of /proc inside the time it measures.
class CpuMeter {
public:
    explicit CpuMeter(const std::string& pid) {
        const std::string dir = "/proc/" + pid + "/task";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    if (int fd = ::open((dir + "/" + e->d_name + "/schedstat").c_str(), O_RDONLY); fd >= 0)
                        fds_.push_back(fd);
            closedir(d);
        }
    }
    ~CpuMeter() {
        for (int fd : fds_) ::close(fd);
    }
    CpuMeter(const CpuMeter&) = delete;
    CpuMeter& operator=(const CpuMeter&) = delete;
    double ms() const {
        double ns = 0;
        char buf[96];
        for (int fd : fds_) {
            const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
            if (n <= 0) continue;
            buf[n] = 0;
            ns += std::strtod(buf, nullptr);
        }
        return ns / 1e6;
    }

private:
    std::vector<int> fds_;
};

using Child = testsupport::ReadyChild;

// A simulated meter on a pseudo-terminal: vyflowsim --pty [--realtime --baud B].
struct PtyMeter {
    std::unique_ptr<Child> child;
    std::string path;
    explicit PtyMeter(bool realtime, std::uint32_t baud) {
        QStringList args{"--pty", "--baud", QString::number(baud)};
        if (realtime) args << "--realtime";
        child = std::make_unique<Child>(QStringLiteral(VYFLOWSIM_PATH), args);
        const std::string ready = child->waitForLine("vyflowsim: ready on ");
        if (!ready.empty()) path = ready.substr(20, ready.find(' ', 20) - 20);
    }
};

constexpr char kSpectrumRequest[] = "240400FF0101";
constexpr std::size_t kSpectrumReplyBytes = 519;

// Hex text of a request with its CRC, as the poll sends it.
std::string withCrc(const char* hex) {
    char crc[8];
    std::snprintf(crc, sizeof crc, "%4.4X", agentlink::TFormAgent::CalcCRC(hex, "HEX", 0));
    return std::string(hex) + crc;
}
std::string spectrumRequest() { return withCrc(kSpectrumRequest); }

// The parameter block, 89 input registers from 0: a standard read that any Modbus TCP master
// can make (the spectrum's 257 registers are more than one standard reply carries).
constexpr char kParamRequest[] = "240400000059";
constexpr std::size_t kParamReplyBytes = 5 + 2 * 89;

// Wire time of the spectrum exchange: 8 request bytes and 519 reply bytes, 10 bits each.
double wireMs(std::uint32_t baud) { return (8 + kSpectrumReplyBytes) * 10 * 1000.0 / baud; }

// A direct Modbus master on a pseudo-terminal: the yardstick without bus and agent.
class DirectMaster {
public:
    explicit DirectMaster(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
        const std::string hex = spectrumRequest();
        for (std::size_t i = 0; i < hex.size(); i += 2) request_.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    ~DirectMaster() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // One exchange, request written to reply read; ms, or -1.
    double exchange() {
        tcflush(fd_, TCIFLUSH);
        const auto t0 = std::chrono::steady_clock::now();
        if (::write(fd_, request_.data(), request_.size()) != ssize_t(request_.size())) return -1;
        std::size_t got = 0;
        std::uint8_t buf[1024];
        while (got < kSpectrumReplyBytes) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return -1;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) return -1;
            got += std::size_t(n);
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

private:
    int fd_ = -1;
    std::vector<std::uint8_t> request_;
};

// TFormAgent on the session bus → vyagent → a port → the spectrum reply in OnSendString.
// `batched` false: both programs send every message by itself (VYSK_BUS_SINGLE_SENDS), the
// path before batches. The round trip runs from the request leaving TFormAgent to the reply
// arriving in OnSendString.
class AgentRig {
public:
    AgentRig(int port, const std::string& device, bool batched, std::string request = spectrumRequest(),
             std::size_t replyBytes = kSpectrumReplyBytes)
        : replyBytes_(replyBytes) {
        testbus::startPrivateBus();
        QStringList args;
        if (!device.empty()) {
            const QString ini = dir_.filePath("vyagent.ini");
            FILE* f = std::fopen(ini.toLocal8Bit().constData(), "w");
            if (!f) return;
            std::fprintf(f, "[Ports]\n%d=%s\n", port, device.c_str());
            std::fclose(f);
            args << "--config" << ini;
        }
        if (!batched) qputenv("VYSK_BUS_SINGLE_SENDS", "1");
        agent_ = std::make_unique<Child>(QStringLiteral(VYAGENT_PATH), args);
        const bool agentReady = !agent_->waitForLine("vyagent: ready").empty();
        bus_ = std::make_unique<platform::DBusBus>();
        qunsetenv("VYSK_BUS_SINGLE_SENDS");
        if (!agentReady) return;
        guard_.setSingleShot(true);
        QObject::connect(&guard_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        link_ = std::make_unique<agentlink::TFormAgent>(*bus_, timers_);
        bool registered = false;
        link_->OnRegistration = [&, port](agentlink::TFormAgent* a, int, platform::WindowHandle) {
            a->SetBaudRate(115200);
            a->SetPort(std::uint8_t(port));
            registered = true;
        };
        link_->OnWire = [this](agentlink::TFormAgent*, agentlink::WireKind kind, std::string_view, std::uint8_t) {
            if (kind == agentlink::WireKind::Request) sentAt_ = std::chrono::steady_clock::now();
        };
        link_->OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
            gotAt_ = std::chrono::steady_clock::now();
            lastSize_ = r.size();
            loop_.quit();
        };
        link_->handle();
        if (!testbus::waitUntil([&] { return registered; }, 10000)) return;
        agentlink::TCycleCommand command;
        command.Text = std::move(request);
        command.SendMode = 1;
        command.Executions = 1;
        link_->AddCommand(command);
        // A tick while the reply is on its way does nothing but costs a wake-up: at 1 ms the
        // cycle would tick 46 times an exchange and hide the reply's cost. At 50 ms each
        // exchange sees one tick, the one that sends (the round trip counts from there).
        link_->SetCommandInterval(50);
        // Exchanges first: the batch question is asked then, and the port opened.
        ok_ = exchange() > 0 && exchange() > 0;
    }
    bool ok() const { return ok_; }
    // One exchange; ms, or -1 if no reply of the expected size came.
    double exchange() {
        lastSize_ = 0;
        link_->SetCommandEnable(true);
        guard_.start(10000);
        loop_.exec();
        guard_.stop();
        if (lastSize_ != replyBytes_) return -1;
        return std::chrono::duration<double, std::milli>(gotAt_ - sentAt_).count();
    }
    std::string agentPid() const { return agent_->pid(); }

private:
    std::size_t replyBytes_;
    QTemporaryDir dir_;
    std::unique_ptr<Child> agent_;
    std::unique_ptr<platform::DBusBus> bus_;
    platform::QtTimerService timers_;
    std::unique_ptr<agentlink::TFormAgent> link_;
    QEventLoop loop_;
    QTimer guard_;  // an exchange that never ends
    std::chrono::steady_clock::time_point sentAt_, gotAt_;
    std::size_t lastSize_ = 0;
    bool ok_ = false;
};

// Times agent exchanges (manual time: the round trip itself) and totals the CPU of this
// process (the client) and of vyagent spent in them. `between` runs outside the account.
void runExchanges(benchmark::State& state, AgentRig& rig, const std::function<void()>& between = {}) {
    double clientCpu = 0, agentCpu = 0, total = 0;
    const CpuMeter self(std::to_string(getpid())), agent(rig.agentPid());
    for (auto _ : state) {
        const double c0 = self.ms(), a0 = agent.ms();
        const double ms = rig.exchange();
        clientCpu += self.ms() - c0;
        agentCpu += agent.ms() - a0;
        if (ms < 0) {
            state.SkipWithError("no reply of the expected size");
            return;
        }
        state.SetIterationTime(ms / 1000);
        total += ms;
        if (between) between();
    }
    const double n = double(state.iterations());
    state.counters["round_trip_ms"] = total / n;
    state.counters["client_cpu_ms"] = clientCpu / n;
    state.counters["agent_cpu_ms"] = agentCpu / n;
    state.SetLabel(state.range(0) == 1 ? "SendBatch" : "Send per message");
}

// The built-in simulated meter sim:V03 (port 203): the line is modelled inside vyagent, its
// reply handed over in the pieces a 1 ms poll sees.
void BM_Vyagent_SpectrumRoundTrip_115200(benchmark::State& state) {
    AgentRig rig(203, {}, state.range(0) == 1);
    if (!rig.ok()) {
        state.SkipWithError("vyagent did not answer");
        return;
    }
    runExchanges(state, rig);
    state.counters["wire_ms"] = wireMs(115200);
    state.counters["x_wire"] = state.counters["round_trip_ms"] / wireMs(115200);
}
BENCHMARK(BM_Vyagent_SpectrumRoundTrip_115200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// Exchanges through vyagent on `served`, each followed by one of a direct master on
// `yardstick`, a second meter of the same kind. `started` runs just before the timed
// exchanges. The direct master's mean time and CPU per exchange, or nothing (the benchmark
// skipped) when a part did not start.
struct DirectFigures {
    double ms = 0, cpuMs = 0;
};
std::optional<DirectFigures> exchangesBesideDirectMaster(benchmark::State& state, PtyMeter& served,
                                                         PtyMeter& yardstick,
                                                         const std::function<void()>& started = {}) {
    if (served.path.empty() || yardstick.path.empty()) {
        state.SkipWithError("vyflowsim did not start");
        return std::nullopt;
    }
    AgentRig rig(1, served.path, state.range(0) == 1);
    DirectMaster direct(yardstick.path);
    if (!rig.ok() || !direct.ok() || direct.exchange() < 0) {
        state.SkipWithError("no exchange");
        return std::nullopt;
    }
    double directTotal = 0, directCpu = 0;
    const CpuMeter self(std::to_string(getpid()));
    if (started)
        started();
    runExchanges(state, rig, [&] {
        const double c0 = self.ms();
        directTotal += direct.exchange();
        directCpu += self.ms() - c0;
    });
    const double n = double(state.iterations());
    return DirectFigures{directTotal / n, directCpu / n};
}

// What the agent adds on a line without pacing (vyflowsim --pty answers at once), beside a
// direct master: added_ms is the difference of the means.
void BM_Vyagent_UnpacedPty_AddedLatency(benchmark::State& state) {
    PtyMeter served(false, 115200), yardstick(false, 115200);
    const auto direct = exchangesBesideDirectMaster(state, served, yardstick);
    if (!direct)
        return;
    state.counters["direct_ms"] = direct->ms;
    state.counters["direct_cpu_ms"] = direct->cpuMs;
    state.counters["added_ms"] = state.counters["round_trip_ms"] - direct->ms;
}
BENCHMARK(BM_Vyagent_UnpacedPty_AddedLatency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// The whole road at 115200 baud through a pseudo-terminal and vyflowsim --realtime, which
// paces its reply byte by byte as a wire does: against the wire time of request and reply
// (45.75 ms), with a direct master on a second paced meter beside it as the yardstick.
void BM_Vyagent_RealtimePty_115200(benchmark::State& state) {
    PtyMeter served(true, 115200), yardstick(true, 115200);
    std::optional<CpuMeter> sim;
    double sim0 = 0;
    const auto direct = exchangesBesideDirectMaster(state, served, yardstick, [&] {
        sim.emplace(served.child->pid());
        sim0 = sim->ms();
    });
    if (!direct)
        return;
    const double n = double(state.iterations());
    // A bare master reading the same paced reply: what 519 one-byte reads cost by themselves.
    state.counters["direct_cpu_ms"] = direct->cpuMs;
    state.counters["wire_ms"] = wireMs(115200);
    state.counters["x_wire"] = state.counters["round_trip_ms"] / wireMs(115200);
    state.counters["direct_x_wire"] = direct->ms / wireMs(115200);
    state.counters["sim_cpu_ms"] = (sim->ms() - sim0) / n;  // the agent's exchanges only
}
BENCHMARK(BM_Vyagent_RealtimePty_115200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// ---- Ethernet gateways ---------------------------------------------------------------------

// The same simulated meter on a pseudo-terminal (vyflowsim --pty), behind RTU over TCP
// (--listen) or behind Modbus TCP (--modbus-tcp), on loopback, unpaced; every vyagent exchange
// followed by one of a direct master on a second, pty meter: the yardstick that shows the
// machine's state at that moment. Arg 0: pty, 1: rtu-tcp://, 2: modbus-tcp://. The gateway's
// cost is its round trip less the pty's, each beside its own yardstick (added_ms).
void BM_Vyagent_Unpaced_PtyOrGateway(benchmark::State& state) {
    const int kind = int(state.range(0));
    std::unique_ptr<Child> net;
    std::optional<PtyMeter> pty;
    std::string device;
    if (kind == 0) {
        pty.emplace(false, 115200);
        device = pty->path;
    } else {
        net = std::make_unique<Child>(QStringLiteral(VYFLOWSIM_PATH),
                                      QStringList{kind == 1 ? "--listen" : "--modbus-tcp", "127.0.0.1:0"});
        const std::string ready = net->waitForLine("vyflowsim: ready on ");
        const auto end = ready.find(" (");
        if (!ready.empty() && end != std::string::npos) device = ready.substr(20, end - 20);
    }
    PtyMeter yardstick(false, 115200);
    if (device.empty() || yardstick.path.empty()) {
        state.SkipWithError("vyflowsim did not start");
        return;
    }
    AgentRig rig(1, device, true);
    DirectMaster direct(yardstick.path);
    if (!rig.ok() || !direct.ok() || direct.exchange() < 0) {
        state.SkipWithError("no exchange");
        return;
    }
    double directTotal = 0;
    runExchanges(state, rig, [&] { directTotal += direct.exchange(); });
    const double n = double(state.iterations());
    state.counters["direct_ms"] = directTotal / n;
    state.counters["added_ms"] = state.counters["round_trip_ms"] - directTotal / n;
    state.SetLabel(kind == 0 ? "pty" : kind == 1 ? "rtu-tcp" : "modbus-tcp");
}
// A Modbus TCP gateway (vyflowsim --modbus-tcp on loopback) read two ways, in turn: through
// vyagent's modbus-tcp:// port (TFormAgent → session bus → vyagent → TCP) and by Debian's
// pymodbus as a direct master, the yardstick. The parameter block, since pymodbus reads only
// standard replies. The python master runs in its own process, driven a line at a time.
void BM_Vyagent_ModbusTcp_ParamsBesidePymodbus(benchmark::State& state) {
    Child net(QStringLiteral(VYFLOWSIM_PATH), QStringList{"--modbus-tcp", "127.0.0.1:0"});
    const std::string ready = net.waitForLine("vyflowsim: ready on ");
    const auto end = ready.find(" (");
    const std::string device = !ready.empty() && end != std::string::npos ? ready.substr(20, end - 20) : "";
    const auto colon = device.rfind(':');
    if (device.empty() || colon == std::string::npos) {
        state.SkipWithError("vyflowsim did not start");
        return;
    }
    Child master(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(PYMODBUS_MASTER_PATH), "127.0.0.1",
                             QString::fromStdString(device.substr(colon + 1)), "36"});
    if (master.waitForLine("ready").empty()) {
        state.SkipWithError("pymodbus master did not start (python3-pymodbus missing?)");
        return;
    }
    const auto masterExchange = [&master]() -> double {
        master.write("go\n");
        const std::string line = master.waitForLine("");
        return line.empty() ? -1 : std::strtod(line.c_str(), nullptr);
    };
    AgentRig rig(1, device, true, withCrc(kParamRequest), kParamReplyBytes);
    if (!rig.ok() || masterExchange() < 0) {
        state.SkipWithError("no exchange");
        return;
    }
    double directTotal = 0;
    bool directFailed = false;
    runExchanges(state, rig, [&] {
        const double ms = masterExchange();
        if (ms < 0) directFailed = true;
        directTotal += ms;
    });
    if (directFailed) {
        state.SkipWithError("the pymodbus master failed a read");
        return;
    }
    const double n = double(state.iterations());
    state.counters["pymodbus_ms"] = directTotal / n;
    state.counters["x_pymodbus"] = state.counters["round_trip_ms"] / (directTotal / n);
    state.SetLabel("modbus-tcp params");
}
BENCHMARK(BM_Vyagent_ModbusTcp_ParamsBesidePymodbus)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

BENCHMARK(BM_Vyagent_Unpaced_PtyOrGateway)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
