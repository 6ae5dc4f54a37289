/*
 * Tests how parseConfig and buildPortTable number ports. Numbers from [Ports] keep their slots,
 * and discovered devices fill the free numbers from 1 in sorted order. The four built-in meters
 * sit at 201 to 204 unless rebound or emptied. [Agent] and [PortN] settings give parity, stop
 * bits, timeout and guard, and lines that are not understood become warnings.
 */
#include "agent/core/Ports.h"

#include <gtest/gtest.h>

using namespace agent;

namespace {

// Writes each binding as 'number=path ' with a trailing space, so a whole table compares as one
// string.
std::string table(const std::vector<PortBinding>& ports) {
    std::string s;
    for (const auto& p : ports) s += std::to_string(p.number) + "=" + p.path + " ";
    return s;
}

TEST(PortTable, IniFirstThenDiscoveredDevicesThenBuiltInMeters) {
    struct {
        const char* what;
        const char* ini;
        std::vector<std::string> found;
        const char* expect;
    } cases[] = {
        {"no hardware, no ini", "", {}, "201=sim:V01 202=sim:V02 203=sim:V03 204=sim:V04 "},
        {"discovered devices numbered from 1 in sorted order", "",
         {"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyUSB0"},
         "1=/dev/ttyS0 2=/dev/ttyUSB0 3=/dev/ttyUSB1 201=sim:V01 202=sim:V02 203=sim:V03 204=sim:V04 "},
        {"ini bindings keep their numbers; the rest fill the gaps",
         "[Ports]\n1=/dev/ttyUSB1\n3=/dev/pts/7\n", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"},
         "1=/dev/ttyUSB1 2=/dev/ttyUSB0 3=/dev/pts/7 4=/dev/ttyUSB2 201=sim:V01 202=sim:V02 203=sim:V03 204=sim:V04 "},
        {"a meter moved and one removed", "[ports]\n5=sim:V03\n201=\n", {},
         "5=sim:V03 202=sim:V02 204=sim:V04 "},
        {"a built-in number rebound to hardware", "[Ports]\n204=/dev/ttyUSB0\n", {"/dev/ttyUSB0"},
         "201=sim:V01 202=sim:V02 203=sim:V03 204=/dev/ttyUSB0 "},
    };
    // A section name matches in any case ([ports]). An empty value removes the meter at that
    // number, and a meter bound to 5 no longer appears at 203.
    for (const auto& c : cases) {
        auto cfg = parseConfig(c.ini);
        EXPECT_TRUE(cfg.warnings.empty()) << c.what;
        EXPECT_EQ(table(buildPortTable(cfg.config, c.found)), c.expect) << c.what;
    }
}

TEST(PortTable, PerPortLineSettingsTimeOutAndGuard) {
    auto cfg = parseConfig(
        "; line settings\n[Agent]\nTimeout=700\nGuard=200\n[Ports]\n1=/dev/ttyUSB0\n2=/dev/ttyUSB1\n"
        "[Port1]\nParity=even\nStopBits=2\nTimeout=250\nGuard=0\n");
    ASSERT_TRUE(cfg.warnings.empty());
    auto ports = buildPortTable(cfg.config, {});
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0].parity, Parity::Even);
    EXPECT_EQ(ports[0].stopBits, 2);
    EXPECT_EQ(ports[0].timeoutMs, 250);
    // Even parity and two stop bits: 1 start + 8 data + 1 parity + 2 stop = 12 bits per character.
    EXPECT_EQ(ports[0].bitsPerChar(), 12);
    EXPECT_EQ(ports[1].parity, Parity::None);
    EXPECT_EQ(ports[1].timeoutMs, 700);
    // [Agent] Timeout applies to every port without its own, the built-in meters included.
    EXPECT_EQ(ports.back().timeoutMs, 700) << "the built-in meters too";
    EXPECT_EQ(ports[0].guardMs, 0);
    EXPECT_EQ(ports[1].guardMs, 200);
    // With no Guard anywhere, a port's guard is 150 ms.
    EXPECT_EQ(buildPortTable(parseConfig("").config, {}).front().guardMs, 150) << "the default";
}

TEST(PortTable, LinesThatAreNotUnderstoodAreNamedAndSkipped) {
    auto cfg = parseConfig(
        "[Ports]\n0=/dev/ttyS0\n256=/dev/ttyS1\nx=/dev/ttyS2\n7=sim:V09\n[Port3]\nParity=mark\n"
        "StopBits=3\n[Agent]\nTimeout=-5\nGuard=soon\nnonsense\n[Elsewhere]\na=b\n");
    // Nine warnings: ports 0 and 256, the key x, Parity=mark, StopBits=3, Timeout=-5, Guard=soon,
    // the bare word nonsense, and the [Elsewhere] part. sim:V09 parses, so it is not among them.
    EXPECT_EQ(cfg.warnings.size(), 9u);
    EXPECT_EQ(cfg.warnings.front().rfind("line 2:", 0), 0u) << cfg.warnings.front();
    std::vector<std::string> warnings;
    auto ports = buildPortTable(cfg.config, {}, &warnings);
    // The unknown meter is found only when the table is built. Its port 7 is dropped, leaving only
    // the meters.
    EXPECT_EQ(warnings.size(), 1u) << "sim:V09 is no meter";
    EXPECT_EQ(table(ports), "201=sim:V01 202=sim:V02 203=sim:V03 204=sim:V04 ");
}

}  // namespace
