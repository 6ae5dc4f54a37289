// `vy2 publish` on the command line: what it refuses before it reaches for a broker.
#include "tools/vy2/Vy2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace spectr::vy2 {
namespace {

// Each case runs vy2::Run in process and checks both the exit code and that a reason fragment
// appears on stderr; the second half repeats the broker checks for `vy2 record`.
TEST(Vy2Publish, RefusesABadCommandLineWithAReason) {
    struct Case {
        std::vector<std::string> args;
        int code;
        // A fragment of the error text, not the whole message, so the wording around it can change
        // without breaking the case.
        const char* reason;
    };
    // The password cases use the word "secret" so that the loop below can confirm the error text
    // never echoes it back.
    const Case cases[] = {
        {{"publish", "--publish", "mqtt://h/p"}, kExitUsage, "no LOG given"},
        {{"publish", "a.vy2"}, kExitUsage, "--publish URL is required"},
        {{"publish", "a.vy2", "--publish", "mqtt://u:secret@h/p"}, kExitUsage, "must not hold a password"},
        {{"publish", "a.vy2", "--publish", "tcp://h/p"}, kExitUsage, "mqtt://"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--publish-format", "xml"}, kExitUsage, "json or influx"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--rate", "0/s"}, kExitUsage, "--rate"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--rate", "fast"}, kExitUsage, "--rate"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--port", "256"}, kExitUsage, "--port"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--publish-ca", "ca.pem"}, kExitUsage, "mqtts://"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--password", "x"}, kExitUsage, "unknown option --password"},
        {{"publish", "a.vy2", "--publish"}, kExitUsage, "needs a value"},
        {{"publish", "a.vy2", "--publish", "mqtt://h/p", "--publish-password-file", "/nonexistent/pw"}, kExitFailed,
         "cannot read the password file"},
        // vy2 record takes the same broker options, checked before the agent is looked for.
        {{"record", "--port", "1", "-o", "r.vy2", "--publish-format", "json"}, kExitUsage, "go with --publish URL"},
        {{"record", "--port", "1", "-o", "r.vy2", "--publish", "mqtt://u:secret@h/p"}, kExitUsage,
         "must not hold a password"},
        {{"record", "--port", "1", "-o", "r.vy2", "--publish", "mqtt://h/p", "--publish-format", "xml"}, kExitUsage,
         "json or influx"},
        {{"record", "--port", "1", "-o", "r.vy2", "--publish", "mqtt://h/p", "--publish-ca", "ca.pem"}, kExitUsage,
         "mqtts://"},
        {{"record", "--port", "1", "-o", "r.vy2", "--publish", "mqtt://h/p", "--password", "x"}, kExitUsage,
         "unknown option --password"},
        {{"record", "--port", "1", "-o", "r.vy2", "--publish", "mqtt://h/p", "--publish-password-file",
          "/nonexistent/pw"},
         kExitFailed, "cannot read the password file"},
    };
    for (const Case& c : cases) {
        // The last argument labels a failure, but it is not unique: "xml", "ca.pem", "x" and
        // "/nonexistent/pw" each end two cases, one for publish and one for record.
        SCOPED_TRACE(c.args.back());
        std::ostringstream out, err;
        // Run writes to the given streams, so nothing reaches the console and stderr can be
        // searched afterwards.
        EXPECT_EQ(vy2::Run(c.args, out, err), c.code);
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
        // Checked for every case, including those whose URL has no password, where the check
        // passes trivially.
        EXPECT_EQ(err.str().find("secret"), std::string::npos) << "a password is never repeated";
    }
}

TEST(Vy2Publish, AMissingLogFailsWithoutWaitingForTheBroker) {
    // Port 1 on loopback: nobody listens, and the log is looked at first.
    std::ostringstream out, err;
    // The expected reason names the log, so a broker failure reported first would not match it.
    EXPECT_EQ(vy2::Run({"publish", "/nonexistent/run.vy2", "--publish", "mqtt://127.0.0.1:1/p"}, out, err), kExitFailed);
    EXPECT_NE(err.str().find("cannot open /nonexistent/run.vy2"), std::string::npos) << err.str();
}

// Help for the subcommand goes to out with kExitOk, and the top-level help must also list the
// command.
TEST(Vy2Publish, HelpNamesTheCommand) {
    std::ostringstream out, err;
    EXPECT_EQ(vy2::Run({"publish", "--help"}, out, err), kExitOk);
    EXPECT_NE(out.str().find("Usage: vy2 publish LOG..."), std::string::npos);
    // A fresh stream, so the subcommand's usage text cannot satisfy the second search; err is
    // reused and not checked.
    std::ostringstream mainOut;
    EXPECT_EQ(vy2::Run({"--help"}, mainOut, err), kExitOk);
    EXPECT_NE(mainOut.str().find("vy2 publish LOG..."), std::string::npos);
}

} // namespace
} // namespace spectr::vy2
