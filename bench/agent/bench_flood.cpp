// A forged flood on the session bus: 10^5 Send calls whose `from` the flooding process does
// not own (one fixed handle — the victim's own peer — or random handles), aimed at vyagent
// or at the client's own window. Measured: the well-behaved client's request → reply time
// (a 519-byte spectrum read at 115200 baud through vyagent and sim:V03) while the flood is
// on its way, against the same client's quiet figure (the yardstick, run just before); and
// the victim's resident memory before and after. The flood comes from a separate process
// (this program, run with --flood), so its own buffers do not count.
//
// With batches (third argument 1): ten SendBatch calls of 2·10^6 entries (64 MB each) whose
// `from` the flooder does not own; they must be dropped before their entries are read.

#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/dbus/WindowObject.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kFloodMessages = 100000;
constexpr int kFloodBatches = 10;
constexpr int kBatchEntries = 2000000;

double rssMB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// The flooder: sends `count` forged calls to `target`, then waits until the bus has taken
// them all (a round trip to the daemon comes back after everything sent before it).
int flood(const char* target, bool randomFrom, std::uint32_t fixedFrom, int count, bool batches) {
    QDBusConnection c = QDBusConnection::sessionBus();
    if (!c.isConnected()) return 1;
    std::printf("flooding\n");
    std::fflush(stdout);
    std::mt19937 rng(1);
    if (batches) {
        platform::registerBatchTypes();
        const platform::BatchEntries entries(kBatchEntries,
                                             platform::BatchEntry{QStringLiteral("WM_VYSKSENDSTRING"), 0x01010000, 1});
        for (int i = 0; i < count; ++i) {
            QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(target), QStringLiteral("/org/vysk/Window"),
                                                            QStringLiteral("org.vysk.Window"), QStringLiteral("SendBatch"));
            m << uint(randomFrom ? rng() | 1u : fixedFrom) << QVariant::fromValue(entries);
            c.send(m);
        }
    }
    for (int i = 0; i < (batches ? 0 : count); ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(target), QStringLiteral("/org/vysk/Window"),
                                                        QStringLiteral("org.vysk.Window"), QStringLiteral("Send"));
        m << uint(randomFrom ? rng() | 1u : fixedFrom) << QStringLiteral("WM_VYSKSENDSTRING") << uint(0x01010000)
          << uint(i);
        c.send(m);
    }
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    c.call(ping, QDBus::Block, 600000);
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

struct Rig {
    QProcess agent;
    std::unique_ptr<platform::DBusBus> bus;
    platform::QtTimerService timers;
    std::unique_ptr<agentlink::TFormAgent> link;
    std::uint32_t agentWindow = 0;
    std::size_t replies = 0, lastSize = 0;

    bool start() {
        testbus::startPrivateBus();
        agent.start(QStringLiteral(VYAGENT_PATH), {});
        QByteArray line;
        while (!line.contains("vyagent: ready") && agent.waitForReadyRead(10000)) line += agent.readAllStandardOutput();
        const int at = line.indexOf("org.vysk.window.h");
        if (at < 0) return false;
        agentWindow = line.mid(at + 17, 8).toUInt(nullptr, 16);
        bus = std::make_unique<platform::DBusBus>();
        link = std::make_unique<agentlink::TFormAgent>(*bus, timers);
        bool registered = false;
        link->OnRegistration = [&](agentlink::TFormAgent* a, int, platform::WindowHandle) {
            a->SetBaudRate(115200);
            a->SetPort(203);  // sim:V03
            registered = true;
        };
        link->OnSendString = [this](agentlink::TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
            ++replies;
            lastSize = r.size();
        };
        link->handle();
        if (!testbus::waitUntil([&] { return registered; }, 10000)) return false;
        char crc[8];
        std::snprintf(crc, sizeof crc, "%4.4X", agentlink::TFormAgent::CalcCRC("240400FF0101", "HEX", 0));
        agentlink::TCycleCommand c;
        c.Text = std::string("240400FF0101") + crc;
        c.SendMode = 1;
        c.Executions = 1;
        link->AddCommand(c);
        link->SetCommandInterval(1);
        return true;
    }
    // One request → reply, in ms; negative when no reply came.
    double roundTrip() {
        const std::size_t before = replies;
        QElapsedTimer t;
        t.start();
        link->SetCommandEnable(true);
        if (!testbus::waitUntil([&] { return replies > before; }, 120000) || lastSize != 519) return -1;
        return double(t.nsecsElapsed()) / 1e6;
    }
    ~Rig() {
        link.reset();
        bus.reset();
        agent.terminate();
        agent.waitForFinished(5000);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// range(0): 0 flood vyagent, 1 flood the client's window; range(1): 0 fixed from, 1 random;
// range(2): 0 Send calls, 1 forged batches.
void BM_ForgedFlood(benchmark::State& state) {
    const bool atClient = state.range(0) == 1, randomFrom = state.range(1) == 1, batches = state.range(2) == 1;
    Rig rig;
    if (!rig.start()) {
        state.SkipWithError("vyagent or the client did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<double> quiet;
        for (int i = 0; i < 20; ++i) quiet.push_back(rig.roundTrip());
        const qint64 victimPid = atClient ? QCoreApplication::applicationPid() : rig.agent.processId();
        const double rssBefore = rssMB(victimPid);

        // Forged: `from` is the victim's peer (owned by another connection) or random.
        const std::uint32_t target = atClient ? rig.link->handle() : rig.agentWindow;
        const std::uint32_t fixedFrom = atClient ? rig.agentWindow : rig.link->handle();
        QProcess flooder;
        flooder.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--flood"), QString::fromStdString(platform::DBusBus::busName(target)),
                       randomFrom ? QStringLiteral("random") : QStringLiteral("fixed"), QString::number(fixedFrom),
                       QString::number(batches ? kFloodBatches : kFloodMessages),
                       batches ? QStringLiteral("batches") : QStringLiteral("sends")});
        flooder.waitForReadyRead(10000);  // "flooding"
        std::vector<double> during;
        QElapsedTimer wall;
        wall.start();
        while (flooder.state() != QProcess::NotRunning || during.empty()) {
            during.push_back(rig.roundTrip());
            flooder.waitForFinished(0);
            if (wall.elapsed() > 300000) break;
        }
        const double floodMs = double(wall.elapsed());
        // The victim has had its time to drain: one more exchange after the flood.
        during.push_back(rig.roundTrip());
        const double rssAfter = rssMB(victimPid);
        const double worst = *std::max_element(during.begin(), during.end());
        state.SetIterationTime(worst / 1000.0);
        state.counters["quiet_median_ms"] = median(quiet);
        state.counters["flood_median_ms"] = median(during);
        state.counters["flood_worst_ms"] = worst;
        state.counters["worst_minus_quiet_ms"] = worst - median(quiet);
        state.counters["exchanges_in_flood"] = double(during.size());
        state.counters["flood_wall_ms"] = floodMs;
        state.counters["victim_rss_before_MB"] = rssBefore;
        state.counters["victim_rss_after_MB"] = rssAfter;
        state.counters["victim_rss_growth_MB"] = rssAfter - rssBefore;
        state.counters["forged_dropped_at_client"] = double(rig.bus->forgedMessages());
        state.counters["forged_batches_at_client"] = double(rig.bus->forgedBatches());
        if (std::any_of(during.begin(), during.end(), [](double d) { return d < 0; }))
            state.SkipWithError("a request got no reply during the flood");
    }
}
BENCHMARK(BM_ForgedFlood)
    ->ArgNames({"at_client", "random_from", "batches"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--flood") == 0) {
        QCoreApplication app(argc, argv);
        return flood(argv[2], std::strcmp(argv[3], "random") == 0, std::uint32_t(std::strtoul(argv[4], nullptr, 10)),
                     std::atoi(argv[5]), std::strcmp(argv[6], "batches") == 0);
    }
    testbus::app();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
