// Why a real port cannot be opened, as the program's agent link hears it: vyagent's core with
// QSerialPort behind it, on the in-process bus and the virtual clock, and paths this test
// controls — one that does not exist, one this user may not open, a pseudo-terminal another
// program holds, a file that is no terminal.

#include "agent/QtSerialLink.h"
#include "agent/core/AgentCore.h"
#include "agentlink/FormAgent.h"
#include "platform/inproc/InProcBus.h"
#include "platform/inproc/VirtualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSerialPort>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace agent;

namespace {

// The fields of the reason the agent link got with error 1 for a request on `path`; "error N"
// in "outcome" when the request ended otherwise.
agentlink::PortFields ReasonFor(const std::string& path) {
    platform::InProcBus bus;
    platform::VirtualClock clock;
    QtSerialLinkFactory links;
    PortBinding b;
    b.number = 4;
    b.path = path;
    AgentCore core(bus, clock, links, {b}, {});
    agentlink::TFormAgent link(bus, clock);
    link.SetPortTexts(true);
    link.OnRegistration = [](agentlink::TFormAgent*, int, platform::WindowHandle) {};
    agentlink::PortFields got;
    link.OnError = [&](agentlink::TFormAgent* l, std::uint8_t type) {
        got = l->LastPortProblem() ? l->LastPortProblem()->fields : agentlink::PortFields{};
        got["outcome"] = "error " + std::to_string(type);
        if (l->LastPortProblem()) got["port"] = std::to_string(l->LastPortProblem()->port);
    };
    clock.advance(1000);
    link.SetPort(4);
    link.SetBaudRate(9600);
    link.AddCommand({"2411ABCD", 0, 0, 0});
    link.SetCommandEnable(true);
    for (int t = 0; t < 3000 && got.empty(); t += 10) clock.advance(10);
    return got;
}

// Runs ReasonFor as user nobody in a child process (root opens everything), fields as lines.
agentlink::PortFields ReasonForNobody(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        std::string text;
        for (const auto& [k, v] : ReasonFor(path)) text += k + "=" + v + "\n";
        [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
    return agentlink::ParsePortText(text);
}

class OpenFailure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);  // nobody must reach the files in it
    }
    std::string file(const char* name, mode_t mode) {
        const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(path) << "";
        ::chmod(path.c_str(), mode);
        return path;
    }
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
};

TEST_F(OpenFailure, AMissingDeviceIsNamed) {
    const std::string path = dir.filePath(QStringLiteral("ttyUSB9")).toStdString();
    const auto why = ReasonFor(path);
    EXPECT_EQ(why.at("outcome"), "error 1");
    EXPECT_EQ(why.at("port"), "4");
    EXPECT_EQ(why.at("cause"), "missing");
    EXPECT_EQ(why.at("device"), path);
}

TEST_F(OpenFailure, PermissionDeniedNamesTheGroupToJoin) {
    // A device of group dialout that its group may read and write, as udev makes them.
    const std::string path = file("ttyS7", 0660);
    const struct group* dialout = ::getgrnam("dialout");
    if (::geteuid() == 0 && dialout) {
        ASSERT_EQ(::chown(path.c_str(), 0, dialout->gr_gid), 0);
        const auto why = ReasonForNobody(path);
        EXPECT_EQ(why.count("outcome") ? why.at("outcome") : "", "error 1");
        EXPECT_EQ(why.count("cause") ? why.at("cause") : "", "denied");
        EXPECT_EQ(why.count("group") ? why.at("group") : "", "dialout");
        // Owner only: joining a group would not help, so none is named.
        ::chmod(path.c_str(), 0600);
        const auto owner = ReasonForNobody(path);
        EXPECT_EQ(owner.count("cause") ? owner.at("cause") : "", "denied");
        EXPECT_EQ(owner.count("group"), 0u);
        return;
    }
    if (::geteuid() == 0) GTEST_SKIP() << "no group dialout here";
    ::chmod(path.c_str(), 0);
    const auto why = ReasonFor(path);
    EXPECT_EQ(why.at("cause"), "denied");
    EXPECT_EQ(why.count("group"), 0u) << "our own file: no group would help";
}

TEST_F(OpenFailure, APortAnotherProgramHoldsIsBusy) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    QSerialPort holder(QString::fromStdString(slave));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    const auto why = ReasonFor(slave);
    EXPECT_EQ(why.at("outcome"), "error 1");
    EXPECT_EQ(why.at("cause"), "busy");
    EXPECT_EQ(why.at("device"), slave);
    holder.close();
    // Given back, the same port opens: no reason, and the silent line ends in error 2.
    EXPECT_EQ(ReasonFor(slave).at("outcome"), "error 2");
    ::close(master);
}

TEST_F(OpenFailure, AFileThatIsNoTerminalIsAnotherFailureWithTheAgentsWords) {
    const auto why = ReasonFor(file("notatty", 0666));
    EXPECT_EQ(why.at("outcome"), "error 1");
    EXPECT_EQ(why.at("cause"), "other");
    EXPECT_FALSE(why.at("detail").empty());
}

}  // namespace
