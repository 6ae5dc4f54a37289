// vyagent's command line, run as a process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Outcome {
    int code;
    // code is -1 when the process did not exit normally.
    std::string out, err;
};

// Runs the built binary at VYAGENT_PATH with the given environment, waits up to 15 s, and collects
// the exit code and both output streams.
Outcome vyagent(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VYAGENT_PATH), args);
    p.waitForFinished(15000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

TEST(VyagentCli, ListPortsShowsIniBindingsAndTheBuiltInMeters) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("a.ini");
    FILE* f = std::fopen(ini.toLocal8Bit().constData(), "w");
    // Port 7 gets odd parity, 2 stop bits (printed as 8O2) and a 250 ms timeout. The empty value
    // for 203 removes that meter.
    std::fputs("[Ports]\n7=/dev/ttyUSB9\n203=\n[Port7]\nParity=odd\nStopBits=2\nTimeout=250\n", f);
    std::fclose(f);
    Outcome r = vyagent({"--config", ini, "--list-ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Lines are matched as substrings, column spacing included. /dev/ttyUSB9 is not expected to
    // exist, so its access reads missing.
    for (const char* line : {"7     /dev/ttyUSB9             8O2   250 ms   vyagent.ini missing",
                             "201   sim:V01                  8N1   1000 ms  built-in",
                             "204   sim:V04                  8N1   1000 ms  built-in"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The whole output is searched, so V03 must be gone from every line, not just from its own.
    EXPECT_EQ(r.out.find("sim:V03"), std::string::npos) << "removed by the ini";
}

TEST(VyagentCli, MistakesEndWithAReason) {
    // A bad scenario of the built-in meters is refused before the bus is asked for.
    QTemporaryDir dir;
    const QString badScenario = dir.filePath("faults.txt");
    FILE* f = std::fopen(badScenario.toLocal8Bit().constData(), "w");
    std::fputs("shift 3\nwobble 2\n", f);
    std::fclose(f);
    // Each scenario case also points the session bus at a socket that does not exist. A run that
    // got past the scenario would then still fail, but with the bus message, and the case would
    // fail.
    const auto withScenario = [](const QString& path) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VYAGENT_SIM_SCENARIO", path);
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        return env;
    };
    QProcessEnvironment noBus = QProcessEnvironment::systemEnvironment();
    // Without a reachable session bus the agent stops at once with exit code 1.
    noBus.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    struct {
        QStringList args;
        QProcessEnvironment env;
        int code;
        const char* says;
    } cases[] = {
        {{"--frobnicate"}, QProcessEnvironment::systemEnvironment(), 2, "unknown argument '--frobnicate'"},
        {{"--timeout", "0"}, QProcessEnvironment::systemEnvironment(), 2, "--timeout must be 1..600000 ms"},
        {{"--config"}, QProcessEnvironment::systemEnvironment(), 2, "--config needs a value"},
        {{"--config", "/nonexistent/vyagent.ini"}, QProcessEnvironment::systemEnvironment(), 1, "no such file"},
        {{}, noBus, 1, "the session bus is not available"},
        {{}, withScenario("/nonexistent/faults.txt"), 1, "VYAGENT_SIM_SCENARIO: cannot read /nonexistent/faults.txt"},
        {{}, withScenario("/dev/null"), 1, "/dev/null is not a regular file"},
        {{}, withScenario(badScenario), 1, "line 2: unknown fault 'wobble'"},
    };
    // Usage mistakes exit with 2 and failures at run time with 1. Each case looks for its reason
    // on stderr.
    for (const auto& c : cases) {
        Outcome r = vyagent(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(VyagentCli, HelpAndVersion) {
    Outcome help = vyagent({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--list-ports"), std::string::npos);
    Outcome version = vyagent({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("vyagent ", 0), 0u) << version.out;
}

}  // namespace

namespace {

// The agent that a tool starts writes its log to the file VYAGENT_LOG_FILE names (its folder
// made), each line with the time; at 1 MiB the file becomes FILE.1 and a new one starts.
TEST(VyagentCli, LogLinesGoToTheLogFileWhichStaysBounded) {
    QTemporaryDir dir;
    // None of the folders on this path exist yet, so the agent has to make them before writing.
    const QString log = dir.filePath("state/spectr/vyagent.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VYAGENT_LOG_FILE", log);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");  // ends at once, with a log line
    auto read = [](const QString& path) {
        std::string text;
        if (FILE* f = std::fopen(path.toLocal8Bit().constData(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
        }
        return text;
    };
    Outcome r = vyagent({}, env);
    EXPECT_EQ(r.code, 1);
    const std::string first = read(log);
    EXPECT_NE(first.find(" vyagent["), std::string::npos) << first;
    EXPECT_NE(first.find("the session bus is not available"), std::string::npos) << first;
    // A '-' at position 4 fits a line that starts with a four-digit year.
    EXPECT_EQ(first.substr(4, 1), "-") << "starts with the date: " << first;

    // Nearly full: the next line turns it into vyagent.log.1.
    {
        FILE* f = std::fopen(log.toLocal8Bit().constData(), "a");
        // Fills the file to 99 bytes short of 1 MiB, the first run's text and the newline counted,
        // so the next run's line crosses the limit.
        const std::string filler((1 << 20) - 100 - first.size(), 'x');
        std::fputs(filler.c_str(), f);
        std::fputs("\n", f);
        std::fclose(f);
    }
    r = vyagent({}, env);
    EXPECT_EQ(r.code, 1);
    // After the turn, the new file holds only this run's output, well under 200 bytes.
    EXPECT_LE(read(log).size(), 200u) << "a new file";
    EXPECT_NE(read(log).find("the session bus is not available"), std::string::npos);
    // The old file keeps the first run's text at its start and is not turned a second time.
    EXPECT_EQ(read(log + ".1").find(first), 0u) << "the old one kept once";
    EXPECT_LE(read(log + ".1").size(), std::size_t(1 << 20));

    // --help has to name the variable and the default log path.
    r = vyagent({"--help"});
    EXPECT_NE(r.out.find("VYAGENT_LOG_FILE"), std::string::npos);
    EXPECT_NE(r.out.find("~/.local/state/spectr/vyagent.log"), std::string::npos);
}

}  // namespace
