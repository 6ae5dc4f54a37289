// Trust and fairness per connection, measured.
//
// BM_ReadBesideSlowNames: a well-behaved 519-byte spectrum read at 115200 baud from the
// built-in meter sim:V03, alone (the yardstick) and beside slow 1200-baud clients on the same
// port: one connection of 254 window names, or 254 connections of one name each (what every
// name cost when turns were given per name). The agent core, the modelled line and the
// in-process bus on the virtual clock: the figures are the line's time, free of this
// machine's load.
//
// BM_StartAmongForeignNames: vyagent's start (process start → "ready") and resident memory
// with 10^5 window names of another process on the bus, against a start on an empty bus; and
// how long a client window that was there before the agent waits for its registration answer
// (its owner is asked when its first message comes).

#include "agent/core/AgentCore.h"
#include "agent/core/SimLink.h"
#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace agent;
using platform::Message;

std::vector<std::uint8_t> withCrc(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    const std::uint16_t crc = agentlink::TFormAgent::CalcCRC(hex, "HEX", 0);
    out.push_back(std::uint8_t(crc >> 8));
    out.push_back(std::uint8_t(crc));
    return out;
}

// A client window of the agent protocol on the in-process bus; it asks again as soon as it
// has its answer when `repeat` is set.
struct Client {
    Client(platform::InProcBus& b, std::vector<std::uint8_t> req, bool again) : bus(b), request(std::move(req)), repeat(again) {
        init = bus.registerMessage(kMsgInit);
        str = bus.registerMessage(kMsgSendString);
        reg = bus.registerMessage(kMsgRegistration);
        err = bus.registerMessage(kMsgError);
        window = bus.createWindow([this](const Message& m) { onMessage(m); });
    }
    void onMessage(const Message& m) {
        if (m.id == init && byte2(m.wParam) == 0) {
            device = byte3(m.wParam);
            agent = m.lParam;
        } else if (m.id == str && byte2(m.wParam) == byte3(m.wParam)) {
            ++outcomes;
            if (repeat) send();
        } else if (m.id == err) {
            ++outcomes;  // refused (its connection's places are full): it does not insist
        }
    }
    void start(std::uint32_t baud) {
        bus.broadcast(window->handle(), reg, window->handle(), 0);
        if (device == 0) return;  // refused
        bus.send(window->handle(), agent, init, pack(device, 1, 203, 0), baud);
    }
    void send() {
        const std::size_t count = (request.size() + 3) / 4;
        for (std::size_t k = 1; k <= count; ++k) {
            std::uint32_t l = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                const std::size_t at = (k - 1) * 4 + i;
                l = l << 8 | (at < request.size() ? request[at] : 0);
            }
            bus.send(window->handle(), agent, str,
                     pack(device, std::uint8_t(count), std::uint8_t(k), std::uint8_t(request.size() % 4)), l);
        }
    }
    platform::InProcBus& bus;
    std::vector<std::uint8_t> request;
    bool repeat;
    platform::MessageId init, str, reg, err;
    std::unique_ptr<platform::BusWindow> window;
    std::uint8_t device = 0;
    platform::WindowHandle agent = 0;
    std::size_t outcomes = 0;
};

// range(0): 0 alone; 1 beside one connection of 254 slow names; 2 beside 254 connections.
void BM_ReadBesideSlowNames(benchmark::State& state) {
    const int layout = int(state.range(0));
    for (auto _ : state) {
        platform::InProcBus bus;
        platform::VirtualClock clock;
        SimLinkFactory sims(clock, [&clock] { return double(clock.now()) / 1000.0; });
        PortBinding port;
        port.number = 203;
        port.path = "sim:V03";
        AgentCore core(bus, clock, sims, {port}, {});
        Client fast(bus, withCrc("240400FF0101"), false);
        fast.start(115200);
        // The slow ones: 1200 baud, a short read (report slave ID), asked again at once.
        std::vector<std::unique_ptr<Client>> slow;
        if (layout != 0)
            for (int n = 0; n < 254; ++n) {
                slow.push_back(std::make_unique<Client>(bus, withCrc("2411"), true));
                if (layout == 1 && n > 0) bus.joinPeer(slow.back()->window->handle(), slow.front()->window->handle());
                slow.back()->start(1200);
                if (slow.back()->device) slow.back()->send();
            }
        clock.advance(2000);  // the slow ones are under way
        std::vector<double> waits;
        for (int i = 0; i < 5; ++i) {
            const std::size_t before = fast.outcomes;
            const std::int64_t t0 = clock.now();
            fast.send();
            while (fast.outcomes == before && clock.now() - t0 < 2 * 3600 * 1000) clock.advance(1);
            waits.push_back(double(clock.now() - t0));
        }
        std::size_t slowServed = 0;
        for (const auto& c : slow) slowServed += c->outcomes;
        std::sort(waits.begin(), waits.end());
        state.SetIterationTime(waits.back() / 1000.0);
        state.counters["read_worst_ms"] = waits.back();
        state.counters["read_median_ms"] = waits[waits.size() / 2];
        state.counters["slow_exchanges_done"] = double(slowServed);
        state.counters["slow_clients_with_a_number"] = double(core.clientCount() - 1);
    }
}
BENCHMARK(BM_ReadBesideSlowNames)->ArgName("layout")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

double rssMB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// The claimer: `count` window names on connections of 40 000 each (the session bus allows
// 50 000 a connection); prints "claimed" and waits to be stopped.
int claim(int count) {
    std::vector<QDBusConnection> conns;
    for (int c = 0; c * 40000 < count; ++c) {
        conns.push_back(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("claimer-%1").arg(c)));
        std::vector<QDBusPendingCall> calls;
        for (int i = c * 40000; i < std::min(count, (c + 1) * 40000); ++i) {
            QDBusMessage q = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                            QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
            q << QString::fromStdString(platform::DBusBus::busName(0x50000000u + std::uint32_t(i))) << uint(4);
            calls.push_back(conns.back().asyncCall(q, 120000));
            if (calls.size() == 2000) {
                for (auto& x : calls) x.waitForFinished();
                calls.clear();
            }
        }
        for (auto& x : calls) x.waitForFinished();
    }
    std::printf("claimed\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// range(0): foreign window names on the bus before the agent starts.
void BM_StartAmongForeignNames(benchmark::State& state) {
    testbus::startPrivateBus();
    const int foreign = int(state.range(0));
    QProcess claimer;
    if (foreign > 0) {
        claimer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), QString::number(foreign)});
        if (!claimer.waitForReadyRead(300000)) {
            state.SkipWithError("the names were not claimed");
            return;
        }
    }
    platform::DBusBus bus;
    const auto init = bus.registerMessage(kMsgInit), reg = bus.registerMessage(kMsgRegistration);
    bool answered = false;
    // A client window that was there before the agent.
    auto client = bus.createWindow([&](const Message& m) { answered |= m.id == init && byte2(m.wParam) == 0; });
    std::vector<double> ready, answers, rss;
    for (auto _ : state) {
        QProcess agent;
        QElapsedTimer t;
        t.start();
        agent.start(QStringLiteral(VYAGENT_PATH), {});
        QByteArray line;
        while (!line.contains("vyagent: ready") && agent.waitForReadyRead(60000)) line += agent.readAllStandardOutput();
        const double readyMs = double(t.nsecsElapsed()) / 1e6;
        if (!line.contains("vyagent: ready")) {
            state.SkipWithError("vyagent did not start");
            break;
        }
        answered = false;
        QElapsedTimer r;
        r.start();
        bus.broadcast(client->handle(), reg, client->handle(), 0);
        const bool ok = testbus::waitUntil([&] { return answered; }, 60000);
        const double answerMs = double(r.nsecsElapsed()) / 1e6;
        state.SetIterationTime(readyMs / 1000.0);
        ready.push_back(readyMs);
        answers.push_back(ok ? answerMs : -1);
        rss.push_back(rssMB(agent.processId()));
        agent.terminate();
        agent.waitForFinished(10000);
        if (!ok) state.SkipWithError("the client that was there first got no answer");
    }
    if (!ready.empty()) {
        state.counters["ready_best_ms"] = *std::min_element(ready.begin(), ready.end());
        state.counters["ready_worst_ms"] = *std::max_element(ready.begin(), ready.end());
        state.counters["answer_worst_ms"] = *std::max_element(answers.begin(), answers.end());
        state.counters["vyagent_rss_MB"] = *std::max_element(rss.begin(), rss.end());
    }
    if (foreign > 0) {
        claimer.terminate();
        claimer.waitForFinished(10000);
    }
}
BENCHMARK(BM_StartAmongForeignNames)
    ->ArgName("foreign_names")
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--claim") == 0) {
        QCoreApplication app(argc, argv);
        return claim(std::atoi(argv[2]));
    }
    testbus::app();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
