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
#include <memory>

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

void BM_Vyagent_SpectrumRoundTrip_115200(benchmark::State& state) {
    testbus::startPrivateBus();
    QProcess agentProc;
    agentProc.start(QStringLiteral(VYAGENT_PATH), {});
    QByteArray line;
    while (!line.contains("vyagent: ready") && agentProc.waitForReadyRead(10000)) line += agentProc.readAllStandardOutput();
    if (!line.contains("vyagent: ready")) {
        state.SkipWithError("vyagent did not start");
        return;
    }
    platform::DBusBus bus;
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
    for (auto _ : state) {
        const std::size_t before = replies;
        link.SetCommandEnable(true);
        if (!testbus::waitUntil([&] { return replies > before; }, 10000) || lastSize != 519) {
            state.SkipWithError("no 519-byte reply");
            break;
        }
    }
    state.counters["wire_ms"] = 527 * 10 * 1000.0 / 115200;
    agentProc.terminate();
    agentProc.waitForFinished(5000);
}
BENCHMARK(BM_Vyagent_SpectrumRoundTrip_115200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
