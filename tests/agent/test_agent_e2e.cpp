// The whole road on Linux: a TFormAgent client on the session bus, vyagent, and a simulated
// meter on a pseudo-terminal (vyflowsim --pty). Every process announces readiness with a
// line and is stopped by its PID.

#include "agentlink/FormAgent.h"
#include "platform/dbus/DBusBus.h"
#include "platform/qt/QtTimerService.h"
#include "tests/dbus/PrivateSessionBus.h"
#include "tests/support/ReadyChild.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

using agentlink::TCycleCommand;
using agentlink::TFormAgent;

namespace {

using Child = testsupport::ReadyChild;

std::string withCrc(const std::string& text, std::uint8_t direction) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%4.4X", TFormAgent::CalcCRC(text, "HEX", direction));
    return text + buf;
}

struct Counts {
    std::vector<std::vector<std::uint8_t>> replies;
    std::vector<int> errors;
    int wrongCrc = 0;
    int mbErrors = 0;
    int registrations = 0;
    int refreshed = 0;
    int lastDevice = 0;
    platform::WindowHandle agentHandle = 0;
};

class AgentEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testbus::startPrivateBus(); }

    // Starts the meter on a pty and vyagent bound to it as port 1; port 2 cannot be opened.
    void start(const char* variant = "V03", const char* extraIni = "") {
        sim_ = std::make_unique<Child>(QStringLiteral(VYFLOWSIM_PATH),
                                       QStringList{"--pty", "--variant", variant});
        const std::string ready = sim_->waitForLine("vyflowsim: ready on ");
        ASSERT_FALSE(ready.empty()) << sim_->stderrText();
        const std::string pty = ready.substr(std::strlen("vyflowsim: ready on "), ready.find(' ', 20) - 20);
        ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << ready;

        const QString ini = dir_.filePath("vyagent.ini");
        FILE* f = std::fopen(ini.toLocal8Bit().constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "[Agent]\nTimeout=300\n[Ports]\n1=%s\n2=%s/missing-tty\n%s", pty.c_str(),
                     dir_.path().toLocal8Bit().constData(), extraIni);
        std::fclose(f);
        agent_ = std::make_unique<Child>(QStringLiteral(VYAGENT_PATH), QStringList{"--config", ini, "-v"});
        const std::string agentReady = agent_->waitForLine("vyagent: ready");
        ASSERT_FALSE(agentReady.empty()) << agent_->stderrText();
        const auto at = agentReady.find("org.vysk.window.h");
        ASSERT_NE(at, std::string::npos);
        agentWindow_ = std::uint32_t(std::stoul(agentReady.substr(at + 17, 8), nullptr, 16));

        bus_ = std::make_unique<platform::DBusBus>();
        link_ = std::make_unique<TFormAgent>(*bus_, timers_);
        link_->OnRegistration = [this](TFormAgent* a, int device, platform::WindowHandle h) {
            ++got_.registrations;
            got_.lastDevice = device;
            got_.agentHandle = h;
            // As the poll controller does: baud rate first, then the port.
            a->SetBaudRate(9600);
            a->SetPort(1);
        };
        link_->OnPortSettingsRefreshed = [this](TFormAgent*) { ++got_.refreshed; };
        link_->OnSendString = [this](TFormAgent*, std::span<const std::uint8_t> r, int, int, int) {
            got_.replies.emplace_back(r.begin(), r.end());
        };
        link_->OnError = [this](TFormAgent*, std::uint8_t e) {
            if (e != 5) got_.errors.push_back(e);
        };
        link_->OnMBWrongCRC = [this](TFormAgent*) { ++got_.wrongCrc; };
        link_->OnMBError = [this](TFormAgent*, std::uint8_t, std::uint8_t, std::uint8_t) { ++got_.mbErrors; };
        link_->handle();
        ASSERT_TRUE(testbus::waitUntil([&] { return got_.refreshed == 1; }, 10000)) << agent_->stderrText();
    }

    // Puts one request on its way through the command cycle: the link hears replies only
    // to requests of its cycle.
    void send(const std::string& text) {
        link_->ClearCommands();
        TCycleCommand c;
        c.Text = text;
        c.SendMode = 1;  // once
        c.Executions = 1;
        link_->AddCommand(c);
        link_->SetCommandInterval(1);
        link_->SetCommandEnable(true);
    }
    // Sends one request and waits for its outcome (reply, wrong CRC, exception or error).
    void request(const std::string& text) {
        const std::size_t before = outcomes();
        send(text);
        ASSERT_TRUE(testbus::waitUntil([&] { return outcomes() > before; })) << agent_->stderrText();
    }
    std::size_t outcomes() const {
        return got_.replies.size() + got_.errors.size() + std::size_t(got_.wrongCrc + got_.mbErrors);
    }

    QTemporaryDir dir_;
    std::unique_ptr<Child> sim_, agent_;
    std::uint32_t agentWindow_ = 0;
    platform::QtTimerService timers_;
    std::unique_ptr<platform::DBusBus> bus_;
    std::unique_ptr<TFormAgent> link_;
    Counts got_;
};

TEST_F(AgentEndToEnd, RegistrationThenPortListThenSettingsRefreshedOnce) {
    start();
    EXPECT_EQ(got_.registrations, 1);
    EXPECT_EQ(got_.lastDevice, 1);
    EXPECT_EQ(link_->DeviceNumber(), 1);
    EXPECT_EQ(got_.agentHandle, agentWindow_);
    EXPECT_EQ(link_->AgentHandle(), agentWindow_);
    const auto& ports = link_->Ports();
    ASSERT_GE(ports.size(), 6u);
    EXPECT_EQ(ports[0], "1");
    EXPECT_EQ(ports[1], "2");
    EXPECT_EQ(std::vector<std::string>(ports.end() - 4, ports.end()),
              (std::vector<std::string>{"201", "202", "203", "204"}));
    EXPECT_EQ(link_->Port(), 1);
    EXPECT_EQ(link_->BaudRate(), 9600u);
    EXPECT_EQ(got_.refreshed, 1);
}

TEST_F(AgentEndToEnd, ProbesInBothCrcOrdersIdentifyV03) {
    start();
    // The probe phase: unscreened, both CRC orders in turn until the meter answers one.
    link_->SetEnableMBMonitoring(false);
    link_->AddCommand(TCycleCommand{withCrc("2411", 1), 0, 1, 0});
    link_->AddCommand(TCycleCommand{withCrc("2411", 0), 0, 1, 0});
    link_->SetCommandInterval(50);
    link_->SetCommandEnable(true);
    ASSERT_TRUE(testbus::waitUntil([&] { return !got_.replies.empty(); }));
    link_->SetCommandEnable(false);
    const auto& r = got_.replies[0];
    ASSERT_GE(r.size(), 8u);
    EXPECT_EQ(r[0], 0x24);
    EXPECT_EQ(r[1], 0x11);
    EXPECT_EQ(std::string(r.begin() + 5, r.begin() + 3 + r[2]), "V03");
}

TEST_F(AgentEndToEnd, SpectrumAndParameterRepliesPassScreening) {
    start();
    link_->SetCRCDirection(0);
    request(withCrc("240400FF0101", 0));
    request(withCrc("240400000059", 0));
    EXPECT_EQ(got_.wrongCrc, 0);
    ASSERT_EQ(got_.replies.size(), 2u) << agent_->stderrText();
    EXPECT_EQ(got_.replies[0].size(), 519u);
    EXPECT_EQ(got_.replies[1].size(), 183u);
}

TEST_F(AgentEndToEnd, V01RepliesPassOnlyWithCrcDirectionOne) {
    start("V01");
    link_->SetCRCDirection(1);
    request(withCrc("240400000059", 1));
    link_->SetCRCDirection(0);
    request(withCrc("240400000059", 1));
    ASSERT_EQ(got_.replies.size(), 1u);
    EXPECT_EQ(got_.replies[0].size(), 183u);
    EXPECT_EQ(got_.wrongCrc, 1);
}

TEST_F(AgentEndToEnd, SilentDeviceIsErrorTwoAndAPortThatCannotOpenIsErrorOne) {
    start();
    request(withCrc("2511", 0));  // nobody at address 0x25
    EXPECT_EQ(got_.errors, std::vector<int>{2});
    link_->SetPort(2);
    request(withCrc("2411", 0));
    EXPECT_EQ(got_.errors, (std::vector<int>{2, 1}));
    link_->SetPort(1);
    request(withCrc("2411", 0));
    EXPECT_EQ(got_.replies.size(), 1u) << "the link goes on after errors";
    agent_->stop();
    EXPECT_NE(agent_->stderrText().find("missing-tty): cannot open: "), std::string::npos);
    EXPECT_EQ(agent_->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent_->exitCode(), 0) << "SIGTERM ends it cleanly";
}

TEST_F(AgentEndToEnd, ForgedMessagesFromOtherWindowsAreIgnored) {
    start();
    // Another window on the bus, honest about who it is: not the agent, so not heard.
    const auto err = bus_->registerMessage("WM_VYSKERROR");
    auto stranger = bus_->createWindow([](const platform::Message&) {});
    bus_->send(stranger->handle(), link_->handle(), err, 2, 0);
    // A connection that claims to be the agent: dropped by the bus's sender check.
    QDBusConnection forger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "e2e-forger");
    QDBusMessage m = QDBusMessage::createMethodCall(
        QString::fromStdString(platform::DBusBus::busName(link_->handle())), "/org/vysk/Window",
        "org.vysk.Window", "Send");
    m << uint(agentWindow_) << QStringLiteral("WM_VYSKERROR") << uint(2) << uint(0);
    forger.send(m);
    ASSERT_TRUE(testbus::waitUntil([&] { return bus_->forgedMessages() == 1; }));
    // A real exchange afterwards: everything sent before it has been handled.
    request(withCrc("2411", 0));
    EXPECT_TRUE(got_.errors.empty());
    EXPECT_EQ(got_.replies.size(), 1u);
    QDBusConnection::disconnectFromBus("e2e-forger");
}

TEST_F(AgentEndToEnd, AgentKilledInTheMiddleOfAReplyLeavesTheClientWorking) {
    start();
    link_->SetCRCDirection(0);
    send(withCrc("240400FF0101", 0));
    // Killed as soon as the first chunk of the 130 is in.
    ASSERT_TRUE(testbus::waitUntil([&] { return !link_->ReceivedText().empty() || !got_.replies.empty(); }));
    agent_->killHard();
    // The bus sees the agent's name go; the client keeps serving its event loop.
    const QString agentName = QString::fromStdString(platform::DBusBus::busName(agentWindow_));
    ASSERT_TRUE(testbus::waitUntil([&] {
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(agentName).value();
    }));
    // Requests now go nowhere, and nothing waits for an answer.
    send(withCrc("2411", 0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(got_.errors.empty());
    link_.reset();  // and the client comes down cleanly
}

// Started by the tool, the agent ends by itself once unused: here after 1 s without any
// client, with exit code 0 and its bus name released. Started by hand it keeps running.
TEST(AgentExitWhenUnused, AnAgentWithoutClientsEndsAndReleasesItsName) {
    testbus::startPrivateBus();
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VYAGENT_EXIT_WHEN_UNUSED"), QStringLiteral("1"));
    agent.setProcessEnvironment(env);
    agent.start(QStringLiteral(VYAGENT_PATH), {});
    ASSERT_TRUE(agent.waitForFinished(20000)) << "the unused agent kept running";
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent.exitCode(), 0);
    EXPECT_TRUE(agent.readAllStandardOutput().contains("vyagent: ready"));
    EXPECT_TRUE(agent.readAllStandardError().contains("no client for 1 s"));
}

}  // namespace

