// vyagent's Ethernet gateways end to end: a TFormAgent client on a private session bus,
// vyagent, and on the far side of a TCP connection over loopback either vyflowsim (--listen:
// RTU over TCP, --modbus-tcp) with several meters on its line, a relay that drops the
// connection in the middle of a reply, pymodbus's Modbus TCP server, or libmodbus's RTU slave
// on a pseudo-terminal behind a TCP relay. Every process announces readiness with a line and
// is stopped by its PID.

#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ReadyChild.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using agentlink::TCycleCommand;
using agentlink::TFormAgent;
using Bytes = std::vector<std::uint8_t>;

namespace {

using Child = testsupport::ReadyChild;

// The TCP port in a ready line: "… ready on rtu-tcp://127.0.0.1:PORT (…)" or "ready PORT".
std::uint16_t portIn(const std::string& line) {
    const auto colon = line.rfind(':', line.find(" (") == std::string::npos ? std::string::npos : line.find(" ("));
    const auto at = line.rfind("ready ", 0) == 0 ? 6 : colon + 1;
    return std::uint16_t(std::stoul(line.substr(at)));
}

std::string withCrc(const std::string& text, std::uint8_t direction) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%4.4X", TFormAgent::CalcCRC(text, "HEX", direction));
    return text + buf;
}

// One client window: its link and what came back to it.
struct Client {
    Client(platform::MessageBus& bus, platform::TimerService& timers, std::uint8_t port) {
        link = std::make_unique<TFormAgent>(bus, timers);
        link->OnRegistration = [port](TFormAgent* a, int, platform::WindowHandle) {
            a->SetBaudRate(9600);
            a->SetPort(port);
        };
        link->OnPortSettingsRefreshed = [this](TFormAgent*) { ++refreshed; };
        link->OnSendString = [this](TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
            replies.emplace_back(r.begin(), r.end());
        };
        link->OnError = [this](TFormAgent*, std::uint8_t e) {
            if (e != 5) errors.push_back(e);
        };
        link->OnMBWrongCRC = [this](TFormAgent*) { ++wrongCrc; };
        link->OnMBError = [this](TFormAgent*, std::uint8_t, std::uint8_t, std::uint8_t code) { mbErrors.push_back(code); };
        link->handle();
    }
    std::size_t outcomes() const { return replies.size() + errors.size() + std::size_t(wrongCrc) + mbErrors.size(); }
    // Puts one request on its way through the command cycle (once); `screened`: the link checks
    // the reply's CRC in `direction` and its exceptions, as when polling.
    void send(const std::string& text, bool screened = false, int direction = 0) {
        link->ClearCommands();
        link->SetEnableMBMonitoring(screened);
        link->SetCRCDirection(direction);
        TCycleCommand c;
        c.Text = text;
        c.SendMode = 1;
        c.Executions = 1;
        link->AddCommand(c);
        link->SetCommandInterval(1);
        link->SetCommandEnable(true);
    }
    bool request(const std::string& text, bool screened = false, int direction = 0, int ms = 5000) {
        const std::size_t before = outcomes();
        send(text, screened, direction);
        return testbus::waitUntil([&] { return outcomes() > before; }, ms);
    }
    std::unique_ptr<TFormAgent> link;
    std::vector<Bytes> replies;
    std::vector<int> errors;
    int wrongCrc = 0;
    std::vector<int> mbErrors;
    int refreshed = 0;
};

// A TCP relay on loopback in this process: each connection to it gets one of its own to the
// upstream port. dropAfterReplyBytes > 0: the next connection is cut (both ways) once that many
// bytes of an answer have gone back through it.
class Relay {
public:
    explicit Relay(std::uint16_t upstream) : upstream_(upstream) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* down = server_.nextPendingConnection()) {
                ++connections;
                auto* up = new QTcpSocket(down);
                up->connectToHost(QHostAddress::LocalHost, upstream_);
                QObject::connect(down, &QTcpSocket::readyRead, up, [down, up] {
                    if (up->state() == QAbstractSocket::ConnectedState) up->write(down->readAll());
                });
                QObject::connect(up, &QTcpSocket::connected, down, [down, up] { up->write(down->readAll()); });
                QObject::connect(up, &QTcpSocket::readyRead, down, [this, down, up] {
                    QByteArray data = up->readAll();
                    if (dropAfterReplyBytes > 0) {
                        const int keep = std::min<int>(dropAfterReplyBytes, int(data.size()));
                        down->write(data.left(keep));
                        down->flush();
                        dropAfterReplyBytes = 0;
                        ++drops;
                        down->abort();
                        up->abort();
                        return;
                    }
                    down->write(data);
                });
                QObject::connect(up, &QTcpSocket::disconnected, down, [down] { down->disconnectFromHost(); });
                QObject::connect(down, &QTcpSocket::disconnected, down, [down] { down->deleteLater(); });
            }
        });
    }
    std::uint16_t port() const { return server_.serverPort(); }
    int dropAfterReplyBytes = 0;
    int connections = 0;
    int drops = 0;

private:
    QTcpServer server_;
    std::uint16_t upstream_;
};

class Gateway : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testbus::startPrivateBus(); }

    // vyflowsim on the network; returns its TCP port.
    std::uint16_t startSim(const QStringList& args) {
        sim_ = std::make_unique<Child>(QStringLiteral(VYFLOWSIM_PATH), args);
        const std::string ready = sim_->waitForLine("vyflowsim: ready on ");
        EXPECT_FALSE(ready.empty()) << sim_->stderrText();
        return ready.empty() ? 0 : portIn(ready);
    }
    // vyagent with `ports` as its [Ports] section, a 300 ms response time-out.
    void startAgent(const std::string& ports) {
        const QString ini = dir_.filePath("vyagent.ini");
        FILE* f = std::fopen(ini.toLocal8Bit().constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "[Agent]\nTimeout=300\n[Ports]\n%s", ports.c_str());
        std::fclose(f);
        agent_ = std::make_unique<Child>(QStringLiteral(VYAGENT_PATH), QStringList{"--config", ini, "-v"});
        ASSERT_FALSE(agent_->waitForLine("vyagent: ready").empty()) << agent_->stderrText();
        bus_ = std::make_unique<platform::DBusBus>();
    }
    Client& client(std::uint8_t port) {
        clients_.push_back(std::make_unique<Client>(*bus_, timers_, port));
        Client& c = *clients_.back();
        EXPECT_TRUE(testbus::waitUntil([&] { return c.refreshed >= 1; }, 10000)) << agent_->stderrText();
        return c;
    }
    std::string agentLog() { return agent_ ? agent_->stderrText() : std::string(); }

    QTemporaryDir dir_;
    std::unique_ptr<Child> sim_, agent_;
    platform::QtTimerService timers_;
    std::unique_ptr<platform::DBusBus> bus_;
    std::vector<std::unique_ptr<Client>> clients_;
};

std::string identification(const Bytes& r) {
    return r.size() >= 8 && r[2] >= 3 ? std::string(r.begin() + 5, r.begin() + 3 + r[2]) : std::string();
}

// The same exchanges through both gateway kinds to two meters on one simulated line: the
// identification in each CRC order, the 519-byte spectrum, and a unit nobody answers.
TEST_F(Gateway, BothKindsReachSeveralMetersOnOneLine) {
    struct Case {
        const char* option;
        const char* scheme;
        bool answersBothCrcOrders;  // a converting gateway: the CRC goes no further than the agent
    } cases[] = {{"--listen", "rtu-tcp", false}, {"--modbus-tcp", "modbus-tcp", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scheme);
        clients_.clear();
        const std::uint16_t port =
            startSim({k.option, "127.0.0.1:0", "--meter", "36:V03", "--meter", "17:V01"});
        ASSERT_NE(port, 0);
        startAgent("1=" + std::string(k.scheme) + "://127.0.0.1:" + std::to_string(port) + "\n");
        Client& c = client(1);

        // V03 at 36 speaks standard order (direction 0), V01 at 17 high byte first (1).
        ASSERT_TRUE(c.request(withCrc("2411", 0)));
        ASSERT_EQ(c.replies.size(), 1u) << agentLog();
        EXPECT_EQ(identification(c.replies.back()), "V03");
        ASSERT_TRUE(c.request(withCrc("1111", 1)));
        ASSERT_EQ(c.replies.size(), 2u) << agentLog();
        EXPECT_EQ(identification(c.replies.back()), "V01");
        // The reply's CRC is in the order the request used: the screened link accepts it.
        ASSERT_TRUE(c.request(withCrc("110400FF0101", 1), true, 1));
        ASSERT_EQ(c.replies.size(), 3u) << agentLog();
        EXPECT_EQ(c.replies.back().size(), 519u);
        EXPECT_EQ(c.wrongCrc, 0);

        // The other CRC order: a line's meter stays silent (error 2); through Modbus TCP the
        // agent builds the reply in the order asked.
        ASSERT_TRUE(c.request(withCrc("2411", 1)));
        if (k.answersBothCrcOrders) {
            ASSERT_EQ(c.replies.size(), 4u) << agentLog();
            EXPECT_EQ(identification(c.replies.back()), "V03");
        } else {
            EXPECT_EQ(c.errors, std::vector<int>{2});
        }
        // Nobody at 5: silence on the line, exception 0x0B from the converting gateway.
        ASSERT_TRUE(c.request(withCrc("050400000001", 0)));
        if (k.answersBothCrcOrders)
            EXPECT_EQ(c.replies.back()[1], 0x84);
        else
            EXPECT_EQ(c.errors.back(), 2);
        sim_.reset();
        agent_.reset();
    }
}

// Two windows polling different meters on one gateway port take turns; neither ever gets the
// other's reply.
TEST_F(Gateway, TwoClientsOnOnePortGetOnlyTheirOwnReplies) {
    const std::uint16_t port = startSim({"--listen", "127.0.0.1:0", "--meter", "36:V03", "--meter", "17:V04"});
    startAgent("1=rtu-tcp://127.0.0.1:" + std::to_string(port) + "\n");
    Client& a = client(1);
    Client& b = client(1);
    for (auto [c, text] : {std::pair{&a, withCrc("240400000004", 0)}, std::pair{&b, withCrc("110400000004", 0)}}) {
        c->link->ClearCommands();
        c->link->AddCommand(TCycleCommand{text, 0, 0, 0});  // every cycle
        c->link->SetCommandInterval(1);
        c->link->SetCommandEnable(true);
    }
    ASSERT_TRUE(testbus::waitUntil([&] { return a.replies.size() >= 20 && b.replies.size() >= 20; }, 15000)) << agentLog();
    a.link->SetCommandEnable(false);
    b.link->SetCommandEnable(false);
    for (const auto& r : a.replies) EXPECT_EQ(r[0], 0x24);
    for (const auto& r : b.replies) EXPECT_EQ(r[0], 0x11);
    EXPECT_TRUE(a.errors.empty());
    EXPECT_TRUE(b.errors.empty());
}

// The gateway drops the connection in the middle of a reply: error 1 (the reason in the log)
// for a reply not yet begun towards the client; a spectrum whose chunks were already streaming
// is closed with zeros (its CRC fails); the next request connects again and is answered.
TEST_F(Gateway, ConnectionDroppedMidReplyIsErrorOneThenReconnects) {
    const std::uint16_t simPort = startSim({"--listen", "127.0.0.1:0"});
    Relay relay(simPort);
    startAgent("1=rtu-tcp://127.0.0.1:" + std::to_string(relay.port()) + "\n");
    Client& c = client(1);

    relay.dropAfterReplyBytes = 6;  // of the 13-byte identification
    ASSERT_TRUE(c.request(withCrc("2411", 0)));
    EXPECT_EQ(c.errors, std::vector<int>{1});
    ASSERT_TRUE(c.request(withCrc("2411", 0)));
    ASSERT_EQ(c.replies.size(), 1u) << agentLog();
    EXPECT_EQ(identification(c.replies.back()), "V03");

    relay.dropAfterReplyBytes = 200;  // of the 519-byte spectrum
    ASSERT_TRUE(c.request(withCrc("240400FF0101", 0), true, 0));
    EXPECT_EQ(c.wrongCrc, 1);
    ASSERT_TRUE(c.request(withCrc("240400FF0101", 0), true, 0));
    ASSERT_EQ(c.replies.size(), 2u) << agentLog();
    EXPECT_EQ(c.replies.back().size(), 519u);
    EXPECT_EQ(relay.drops, 2);
    EXPECT_EQ(relay.connections, 3);
    EXPECT_NE(agentLog().find("lost"), std::string::npos);
}

// Nobody listens: error 1 naming the cause; while the back-off runs, the next request fails at
// once without another attempt.
TEST_F(Gateway, RefusedConnectionIsErrorOneWithBackOff) {
    QTcpServer probe;  // a port that was free a moment ago
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::uint16_t port = probe.serverPort();
    probe.close();
    startAgent("1=modbus-tcp://127.0.0.1:" + std::to_string(port) + "\n");
    Client& c = client(1);
    ASSERT_TRUE(c.request(withCrc("2411", 0)));
    ASSERT_TRUE(c.request(withCrc("2411", 0)));
    EXPECT_EQ(c.errors, (std::vector<int>{1, 1}));
    const std::string log = agentLog();
    EXPECT_NE(log.find("cannot connect to 127.0.0.1:" + std::to_string(port)), std::string::npos) << log;
    EXPECT_NE(log.find("next attempt in"), std::string::npos) << log;
}

// A Modbus TCP server nobody here wrote: pymodbus.
TEST_F(Gateway, PymodbusServerBehindModbusTcp) {
    if (::access("/usr/bin/python3", X_OK) != 0 ||
        QProcess::execute("/usr/bin/python3", {"-c", "import pymodbus.server"}) != 0)
        GTEST_SKIP() << "no python3-pymodbus for /usr/bin/python3";
    Child server(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PYMODBUS_SERVER), QStringLiteral("17")});
    const std::string ready = server.waitForLine("ready ");
    ASSERT_FALSE(ready.empty()) << server.stderrText();
    startAgent("1=modbus-tcp://127.0.0.1:" + std::to_string(portIn(ready)) + "\n");
    Client& c = client(1);
    for (int direction : {0, 1}) {
        ASSERT_TRUE(c.request(withCrc("110400100003", std::uint8_t(direction)), true, direction));
        ASSERT_EQ(c.replies.size(), std::size_t(direction + 1)) << agentLog();
        ASSERT_EQ(c.replies.back().size(), 11u);
        EXPECT_EQ(Bytes(c.replies.back().begin(), c.replies.back().begin() + 9),
                  (Bytes{0x11, 0x04, 0x06, 0x40, 0x10, 0x40, 0x11, 0x40, 0x12}));
    }
    EXPECT_EQ(c.wrongCrc, 0);
    // 125 registers, the most a standard frame carries.
    ASSERT_TRUE(c.request(withCrc("11040000007D", 0), true, 0));
    ASSERT_EQ(c.replies.size(), 3u) << agentLog();
    EXPECT_EQ(c.replies.back().size(), 5u + 250u);
}

// libmodbus's RTU slave on a pseudo-terminal, reached through a TCP relay: rtu-tcp:// to a line
// nobody here wrote the slave of.
class PtyRelay {
public:
    PtyRelay() {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        termios t{};
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::tcgetattr(fd_, &t) != 0) return;
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        path_ = ::ptsname(fd_);
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, [this] {
            char buf[512];
            ssize_t n;
            while ((n = ::read(fd_, buf, sizeof buf)) > 0)
                if (down_) down_->write(buf, n);
        });
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                down_ = s;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray d = s->readAll();
                    [[maybe_unused]] ssize_t w = ::write(fd_, d.constData(), std::size_t(d.size()));
                });
            }
        });
    }
    ~PtyRelay() {
        reader_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& path() const { return path_; }
    std::uint16_t port() const { return server_.serverPort(); }

private:
    int fd_ = -1;
    std::string path_;
    std::unique_ptr<QSocketNotifier> reader_;
    QTcpServer server_;
    QTcpSocket* down_ = nullptr;
};

TEST_F(Gateway, LibmodbusRtuSlaveBehindRtuTcp) {
#ifndef LIBMODBUS_SLAVE_PATH
    GTEST_SKIP() << "built without libmodbus (libmodbus-dev)";
#else
    PtyRelay relay;
    ASSERT_FALSE(relay.path().empty());
    QProcess slave;
    slave.setProgram(QStringLiteral(LIBMODBUS_SLAVE_PATH));
    slave.setArguments({QString::fromStdString(relay.path()), QStringLiteral("17")});
    slave.start();
    ASSERT_TRUE(testbus::waitUntil([&] { return slave.canReadLine() || slave.state() == QProcess::NotRunning; }));
    ASSERT_EQ(slave.readLine().trimmed(), "ready") << slave.readAllStandardError().toStdString();
    startAgent("1=rtu-tcp://127.0.0.1:" + std::to_string(relay.port()) + "\n");
    Client& c = client(1);
    // Read input registers, read holding registers (counted reply), and a write (fixed length).
    struct {
        const char* request;
        std::size_t length;
    } cases[] = {{"110400100003", 11}, {"110300000002", 9}, {"110600010005", 8}};
    for (const auto& k : cases) {
        ASSERT_TRUE(c.request(withCrc(k.request, 0), true, 0)) << k.request;
        ASSERT_FALSE(c.replies.empty()) << k.request << agentLog();
        EXPECT_EQ(c.replies.back().size(), k.length) << k.request;
    }
    EXPECT_EQ(c.replies.size(), 3u);
    EXPECT_EQ(c.replies[0][3], 0x40);
    EXPECT_EQ(c.replies[0][4], 0x10);
    EXPECT_EQ(c.wrongCrc, 0);
    EXPECT_TRUE(c.errors.empty());
    slave.kill();  // our child, by its PID
    slave.waitForFinished(5000);
#endif
}

// The line settings and the short time-out: vyagent answers both extensions before the
// settings report that follows them, and the client knows it has them.
TEST_F(Gateway, LineSettingsAndShortTimeOutAreAcknowledged) {
    const std::uint16_t port = startSim({"--listen", "127.0.0.1:0"});
    startAgent("1=rtu-tcp://127.0.0.1:" + std::to_string(port) + "\n");
    Client& c = client(1);
    EXPECT_EQ(c.link->ExtensionSupport(), TFormAgent::TExtensionSupport::Unknown);
    c.link->SetLineSettings(TFormAgent::TParity::Even, 2);
    c.link->SetRequestTimeout(40);
    ASSERT_TRUE(testbus::waitUntil([&] { return c.refreshed >= 3; }));
    EXPECT_EQ(c.link->ExtensionSupport(), TFormAgent::TExtensionSupport::Supported);
    EXPECT_EQ(c.link->LineParity(), TFormAgent::TParity::Even);
    EXPECT_EQ(c.link->LineStopBits(), 2);
    EXPECT_EQ(c.link->RequestTimeoutMs(), 40u);
    // Nobody at 5: the 40 ms time-out, not the port's 300 ms, decides.
    ASSERT_TRUE(c.request(withCrc("0511", 0)));
    EXPECT_EQ(c.errors, std::vector<int>{2});
    EXPECT_NE(agentLog().find("no answer within 40 ms"), std::string::npos);
    // Back to the port's own.
    c.link->SetLineSettings(TFormAgent::TParity::PortDefault, 0);
    c.link->SetRequestTimeout(0);
    ASSERT_TRUE(testbus::waitUntil([&] { return c.refreshed >= 5; }));
    EXPECT_EQ(c.link->LineParity(), TFormAgent::TParity::None);
    EXPECT_EQ(c.link->LineStopBits(), 1);
    EXPECT_EQ(c.link->RequestTimeoutMs(), 300u);
}

// `vy2 scan` finds both meters behind a gateway, each with its CRC order, and with --quick stops
// at the first; on a pseudo-terminal it finds a meter only at its own rate, and goes on past a
// line setting the port refuses (a pseudo-terminal takes no parity).
TEST_F(Gateway, Vy2ScanFindsTheMetersWithTheirSettings) {
#ifndef VY2_PATH
    GTEST_SKIP() << "built without vy2";
#else
    std::string progress;  // the last scan's standard error, for the messages
    auto scan = [&](const QStringList& args) {
        QProcess vy2;
        vy2.start(QStringLiteral(VY2_PATH), QStringList{"scan", "--port", "1"} + args);
        EXPECT_TRUE(vy2.waitForFinished(60000));
        progress = vy2.readAllStandardError().toStdString();
        EXPECT_EQ(vy2.exitCode(), 0) << progress;
        return vy2.readAllStandardOutput().toStdString();
    };
    {
        const std::uint16_t port = startSim({"--listen", "127.0.0.1:0", "--meter", "36:V03", "--meter", "17:V01"});
        startAgent("1=rtu-tcp://127.0.0.1:" + std::to_string(port) + "\n");
        const std::string all = scan({"--baud", "9600", "--address", "15-40", "--json"});
        EXPECT_NE(all.find("{\"address\": 17, \"baud\": 9600, \"line\": \"8N1\", \"crc\": \"high-first\", \"id\": \"V01\""),
                  std::string::npos) << all;
        EXPECT_NE(all.find("{\"address\": 36, \"baud\": 9600, \"line\": \"8N1\", \"crc\": \"standard\", \"id\": \"V03\""),
                  std::string::npos) << all;
        const std::string quick = scan({"--quick", "--json"});
        EXPECT_NE(quick.find("\"address\": 36"), std::string::npos) << quick;
        EXPECT_EQ(quick.find("\"address\": 17"), std::string::npos) << "stops at the first meter: " << quick;
        agent_.reset();
        sim_.reset();
    }
    sim_ = std::make_unique<Child>(QStringLiteral(VYFLOWSIM_PATH), QStringList{"--pty", "--meter", "17:V01:19200"});
    const std::string ready = sim_->waitForLine("vyflowsim: ready on ");
    ASSERT_FALSE(ready.empty());
    startAgent("1=" + ready.substr(20, ready.find(' ', 20) - 20) + "\n");
    // Room for a loaded machine: the pseudo-terminal's answer may come late.
    const std::string table =
        scan({"--baud", "9600,19200", "--parity", "8N1,8E1", "--address", "16-18", "--latency", "150"});
    EXPECT_NE(table.find("17       19200   8N1   high-first  V01"), std::string::npos) << table << progress << agentLog();
    EXPECT_EQ(table.find("9600 "), std::string::npos) << table;
    EXPECT_EQ(table.find("8E1"), std::string::npos) << table;
#endif
}


// Two pseudo-terminals whose masters this process joins: what is written on one's slave side is
// read on the other's, as on a cable. pymodbus opens one side, vyagent the other.
class PtyCable {
public:
    PtyCable() {
        for (int i = 0; i < 2; ++i) {
            fd_[i] = ::posix_openpt(O_RDWR | O_NOCTTY);
            termios t{};
            if (fd_[i] < 0 || ::grantpt(fd_[i]) != 0 || ::unlockpt(fd_[i]) != 0 || ::tcgetattr(fd_[i], &t) != 0) return;
            ::cfmakeraw(&t);
            ::tcsetattr(fd_[i], TCSANOW, &t);
            ::fcntl(fd_[i], F_SETFL, ::fcntl(fd_[i], F_GETFL) | O_NONBLOCK);
            path_[i] = ::ptsname(fd_[i]);
        }
        for (int i = 0; i < 2; ++i) {
            reader_[i] = std::make_unique<QSocketNotifier>(fd_[i], QSocketNotifier::Read);
            QObject::connect(reader_[i].get(), &QSocketNotifier::activated, [this, i] {
                char buf[512];
                ssize_t n;
                while ((n = ::read(fd_[i], buf, sizeof buf)) > 0)
                    [[maybe_unused]] ssize_t w = ::write(fd_[1 - i], buf, std::size_t(n));
            });
        }
    }
    ~PtyCable() {
        for (int i = 0; i < 2; ++i) {
            reader_[i].reset();
            if (fd_[i] >= 0) ::close(fd_[i]);
        }
    }
    bool ok() const { return !path_[0].empty() && !path_[1].empty(); }
    const std::string& end(int i) const { return path_[i]; }

private:
    int fd_[2] = {-1, -1};
    std::string path_[2];
    std::unique_ptr<QSocketNotifier> reader_[2];
};

// pymodbus's RTU slaves at addresses 17 and 36 on one serial line (a cable of pseudo-terminals):
// vyagent serves two clients on that port in turn, each only its own replies.
class PymodbusSerial : public Gateway {
protected:
    void SetUp() override {
        if (::access("/usr/bin/python3", X_OK) != 0 ||
            QProcess::execute("/usr/bin/python3", {"-c", "import pymodbus.server, serial_asyncio"}) != 0)
            GTEST_SKIP() << "no python3-pymodbus with python3-serial-asyncio for /usr/bin/python3";
        ASSERT_TRUE(cable_.ok());
        slave_ = std::make_unique<Child>(QStringLiteral("/usr/bin/python3"),
                                         QStringList{QStringLiteral(PYMODBUS_SERIAL_SLAVE),
                                                     QString::fromStdString(cable_.end(0)), "9600", "17", "36"});
        ASSERT_FALSE(slave_->waitForLine("ready").empty()) << slave_->stderrText();
        startAgent("1=" + cable_.end(1) + "\n");
    }
    PtyCable cable_;
    std::unique_ptr<Child> slave_;
};

TEST_F(PymodbusSerial, TwoClientsOfTwoSlavesOnOneLineGetOnlyTheirOwnReplies) {
    Client& a = client(1);
    Client& b = client(1);
    // Both ask at once, again and again: the agent takes them in turn on the one line.
    for (int round = 0; round < 4; ++round) {
        a.send(withCrc("110400100002", 0), true, 0);
        b.send(withCrc("240400200002", 0), true, 0);
        ASSERT_TRUE(testbus::waitUntil([&] { return a.outcomes() > std::size_t(round) && b.outcomes() > std::size_t(round); }, 10000))
            << agentLog() << slave_->stderrText();
    }
    ASSERT_EQ(a.replies.size(), 4u) << agentLog();
    ASSERT_EQ(b.replies.size(), 4u) << agentLog();
    for (const Bytes& r : a.replies)
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), (Bytes{0x11, 0x04, 0x04, 0x41, 0x10, 0x41, 0x11}));
    for (const Bytes& r : b.replies)
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 7), (Bytes{0x24, 0x04, 0x04, 0x44, 0x20, 0x44, 0x21}));
    // An address nobody answers is error 2 for its client only.
    a.request(withCrc("280400000001", 0), true, 0);
    EXPECT_EQ(a.errors, std::vector<int>{2});
    EXPECT_TRUE(b.errors.empty());
}

TEST_F(PymodbusSerial, Vy2ScanFindsBothSlaves) {
#ifndef VY2_PATH
    GTEST_SKIP() << "built without vy2";
#else
    QProcess vy2;
    vy2.start(QStringLiteral(VY2_PATH), QStringList{"scan", "--port", "1", "--baud", "9600", "--address", "10-40",
                                                    "--latency", "150", "--json"});
    // The cable is served by this process's event loop: wait in it, not in QProcess.
    ASSERT_TRUE(testbus::waitUntil([&] { return vy2.state() == QProcess::NotRunning; }, 60000));
    const std::string out = vy2.readAllStandardOutput().toStdString();
    const std::string progress = vy2.readAllStandardError().toStdString();
    EXPECT_EQ(vy2.exitCode(), 0) << progress;
    EXPECT_NE(out.find("{\"address\": 17, \"baud\": 9600, \"line\": \"8N1\", \"crc\": \"standard\""), std::string::npos)
        << out << progress << agentLog();
    EXPECT_NE(out.find("{\"address\": 36, \"baud\": 9600, \"line\": \"8N1\", \"crc\": \"standard\""), std::string::npos)
        << out;
    EXPECT_EQ(out.find("\"address\": 40"), std::string::npos) << out;
#endif
}

} // namespace
