// The session bus and the agent against the wire: one 519-byte reply as 130 chunks over the
// bus, and the whole request → reply round trip through vyagent with a simulated meter at
// 115200 baud, whose wire time (8 + 519 bytes, 10 bits each) is 45.75 ms.

#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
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

// CPU seconds of this process (both ends of the bus here) and of another one.
double ownCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double cpuOf(qint64 pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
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

void BM_Vyagent_SpectrumRoundTrip_115200(benchmark::State& state) {
    testbus::startPrivateBus();
    const bool batched = state.range(0) == 1;
    if (!batched) qputenv("VYSK_BUS_SINGLE_SENDS", "1");
    QProcess agentProc;
    agentProc.start(QStringLiteral(VYAGENT_PATH), {});
    QByteArray line;
    while (!line.contains("vyagent: ready") && agentProc.waitForReadyRead(10000)) line += agentProc.readAllStandardOutput();
    if (!line.contains("vyagent: ready")) {
        state.SkipWithError("vyagent did not start");
        return;
    }
    platform::DBusBus bus;
    qunsetenv("VYSK_BUS_SINGLE_SENDS");
    platform::QtTimerService timers;
    agentlink::TFormAgent link(bus, timers);
    bool registered = false;
    std::size_t replies = 0, lastSize = 0;
    link.OnRegistration = [&](agentlink::TFormAgent* a, int, platform::WindowHandle) {
        a->SetBaudRate(115200);
        a->SetPort(203);  // sim:V03, standard CRC order
        registered = true;
    };
    link.OnSendString = [&](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
        ++replies;
        lastSize = r.size();
    };
    link.handle();
    if (!testbus::waitUntil([&] { return registered; }, 10000)) {
        state.SkipWithError("no registration");
        return;
    }
    char crc[8];
    std::snprintf(crc, sizeof crc, "%4.4X", agentlink::TFormAgent::CalcCRC("240400FF0101", "HEX", 0));
    const std::string request = std::string("240400FF0101") + crc;
    // Through the command cycle, one send per enabling: the link hears replies only to
    // requests of its cycle.
    agentlink::TCycleCommand command;
    command.Text = request;
    command.SendMode = 1;
    command.Executions = 1;
    link.AddCommand(command);
    link.SetCommandInterval(1);
    // One exchange first: the batch question is asked then.
    link.SetCommandEnable(true);
    testbus::waitUntil([&] { return replies > 0; }, 10000);
    const double own0 = ownCpu(), agent0 = cpuOf(agentProc.processId());
    for (auto _ : state) {
        const std::size_t before = replies;
        link.SetCommandEnable(true);
        if (!testbus::waitUntil([&] { return replies > before; }, 10000) || lastSize != 519) {
            state.SkipWithError("no 519-byte reply");
            break;
        }
    }
    state.counters["wire_ms"] = 527 * 10 * 1000.0 / 115200;
    // Per exchange (a 12-digit request out, a 519-byte reply back). The client's figure
    // includes the command cycle's timers; the agent's has a 10 ms tick resolution.
    state.counters["client_cpu_ms"] = (ownCpu() - own0) * 1000 / double(state.iterations());
    state.counters["agent_cpu_ms"] = (cpuOf(agentProc.processId()) - agent0) * 1000 / double(state.iterations());
    state.SetLabel(batched ? "SendBatch" : "Send per message");
    agentProc.terminate();
    agentProc.waitForFinished(5000);
}
BENCHMARK(BM_Vyagent_SpectrumRoundTrip_115200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
