// vyagent --list-ports: the table, the facts it shows, and stable names in vyagent.ini.

#include "agent/PortListing.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <map>

using namespace agent;

namespace {

// Sets only number, path and source. Every other field stays at its default, which the expected
// tables show as 8N1 and 1000 ms.
PortBinding port(int n, const std::string& path, PortBinding::Source source = PortBinding::Source::Config) {
    PortBinding p;
    p.number = std::uint8_t(n);
    p.path = path;
    p.source = source;
    return p;
}

TEST(PortListing, TableShowsAccessAdapterAndTheCure) {
    const std::string denied =
        "permission denied on /dev/ttyUSB1, which belongs to group dialout (mode 0660); this user is not a member "
        "of dialout: sudo usermod -aG dialout $USER, then log in again";
    // The lookup below uses at(), so every listed port needs an entry, even 201 with empty facts.
    std::map<int, PortFacts> facts;
    // Fields in order: access, resolved device, USB adapter, stable name, and the cause of a
    // denial.
    facts[1] = {PortFacts::Access::Yes, "/dev/ttyUSB0", "FT232R USB UART (FTDI) 0403:6001, serial A50285BI",
                "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", ""};
    facts[2] = {PortFacts::Access::No, "/dev/ttyUSB1", "", "", denied};
    facts[3] = {PortFacts::Access::Missing, "", "", "", ""};
    facts[4] = {PortFacts::Access::Yes, "/dev/ttyUSB2", "CP2102 (Silicon Labs)",
                "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0", ""};
    // The table shows yes for this port, so a default-built PortFacts reads as accessible and
    // prints no extra lines.
    facts[201] = {};
    const std::vector<PortBinding> ports = {
        port(1, "/dev/ttyUSB0", PortBinding::Source::Discovered),
        port(2, "/dev/ttyUSB1", PortBinding::Source::Discovered),
        port(3, "/dev/ttyUSB9"),
        port(4, "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"),
        port(201, "sim:V01", PortBinding::Source::BuiltIn),
    };
    // A device line appears only when the resolved device differs from the bound path (port 4). An
    // adapter or stable-name line appears only when known, and a denied port prints its cause
    // instead. A path wider than its column pushes the rest on by one space.
    const std::string table = formatPortTable(ports, [&](const PortBinding& p) { return facts.at(p.number); });
    EXPECT_EQ(table,
              "Port  Device                   Line  Timeout  From        Access\n"
              "1     /dev/ttyUSB0             8N1   1000 ms  found       yes\n"
              "      USB adapter: FT232R USB UART (FTDI) 0403:6001, serial A50285BI\n"
              "      stable name: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "2     /dev/ttyUSB1             8N1   1000 ms  found       no\n"
              "      " + denied + "\n"
              "3     /dev/ttyUSB9             8N1   1000 ms  vyagent.ini missing\n"
              "4     /dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0 8N1   1000 ms  vyagent.ini yes\n"
              "      device: /dev/ttyUSB2\n"
              "      USB adapter: CP2102 (Silicon Labs)\n"
              "201   sim:V01                  8N1   1000 ms  built-in    yes\n");
}

// Gateways: no device to look up; the line says where the port leads and, for Modbus TCP,
// which unit it asks.
TEST(PortListing, GatewaysShowWhereTheyLead) {
    // rtu-tcp sends RTU frames, so it still shows the line settings 8N1. modbus-tcp shows '-'
    // because the gateway sets the line itself. A unit in the query is named, and without one the
    // request's address is used.
    const std::vector<PortBinding> ports = {port(6, "rtu-tcp://10.0.0.5:4001"),
                                            port(7, "modbus-tcp://[fe80::1]:502?unit=3"),
                                            port(8, "modbus-tcp://gw:502")};
    // Gateways are not looked up as files, yet each reports Access::Yes, which the table prints as
    // network.
    for (const auto& p : ports) EXPECT_EQ(gatherPortFacts(p).access, PortFacts::Access::Yes) << p.path;
    // gatherPortFacts itself is passed as the lookup, so this checks the real gateway texts.
    const std::string table = formatPortTable(ports, gatherPortFacts);
    EXPECT_EQ(table,
              "Port  Device                   Line  Timeout  From        Access\n"
              "6     rtu-tcp://10.0.0.5:4001  8N1   1000 ms  vyagent.ini network\n"
              "      gateway: RTU frames over TCP to 10.0.0.5:4001\n"
              "7     modbus-tcp://[fe80::1]:502?unit=3 -     1000 ms  vyagent.ini network\n"
              "      gateway: Modbus TCP to [fe80::1]:502, unit 3; line settings are the gateway's own\n"
              "8     modbus-tcp://gw:502      -     1000 ms  vyagent.ini network\n"
              "      gateway: Modbus TCP to gw:502, unit = the request's address; line settings are the gateway's own\n");
}

// One adapter bound by its stable name used to get a second number as the ttyUSB device found.
TEST(PortListing, DeviceBoundByStableNameIsNotNumberedAgain) {
    // Maps stable names to the devices they lead to. Any other path resolves to itself.
    const std::map<std::string, std::string> links = {
        {"/dev/serial/by-id/usb-FTDI-A5", "/dev/ttyUSB1"},
        {"/dev/serial/by-path/pci-0:1.2", "/dev/ttyUSB0"},
    };
    auto resolve = [&](const std::string& p) {
        auto it = links.find(p);
        return it == links.end() ? p : it->second;
    };
    AgentConfig config;
    config.bindings[1] = "/dev/serial/by-id/usb-FTDI-A5";
    config.bindings[7] = "";         // a removed port binds nothing
    config.bindings[201] = "sim:V01";
    const std::vector<std::string> found = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"};
    // ttyUSB1 is left out because binding 1 resolves to it. ttyUSB0 is still offered since no
    // binding resolves to it yet. The empty binding 7 and the sim path match no device.
    EXPECT_EQ(unboundDevices(found, config, resolve), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));

    // Binding 2 now claims ttyUSB0 through its by-path name, so only ttyS0 is left, and it takes
    // the first free number, 3.
    config.bindings[2] = "/dev/serial/by-path/pci-0:1.2";
    const auto table = buildPortTable(config, unboundDevices(found, config, resolve));
    std::vector<std::string> paths;
    for (const auto& p : table) paths.push_back(std::to_string(p.number) + "=" + p.path);
    // Meters 202 to 204 appear although only 201 was bound, so config bindings add to the built-in
    // meters rather than replacing them.
    EXPECT_EQ(paths, (std::vector<std::string>{"1=/dev/serial/by-id/usb-FTDI-A5", "2=/dev/serial/by-path/pci-0:1.2",
                                               "3=/dev/ttyS0", "201=sim:V01", "202=sim:V02", "203=sim:V03",
                                               "204=sim:V04"}));
}

TEST(PortListing, FactsFromTheFileSystem) {
    QTemporaryDir dir;
    const std::string device = dir.filePath("ttyFAKE0").toStdString();
    std::fclose(std::fopen(device.c_str(), "w"));
    const std::string link = dir.filePath("usb-Adapter-if00").toStdString();
    // A real symlink, so resolveDevice has to follow it to reach the device file.
    std::filesystem::create_symlink(device, link);

    const PortFacts viaLink = gatherPortFacts(port(1, link));
    EXPECT_EQ(viaLink.access, PortFacts::Access::Yes);
    // Compared with resolveDevice(device), not with device, so the check holds whatever form
    // resolveDevice gives a resolved path.
    EXPECT_EQ(viaLink.device, resolveDevice(device));

    EXPECT_EQ(gatherPortFacts(port(2, dir.filePath("gone").toStdString())).access, PortFacts::Access::Missing);
    std::filesystem::remove(device);
    // After its target is removed the link still exists but leads nowhere, and that counts as
    // Missing, not as denied.
    EXPECT_EQ(gatherPortFacts(port(3, link)).access, PortFacts::Access::Missing) << "a dangling stable name";
    EXPECT_EQ(gatherPortFacts(port(201, "sim:V01")).access, PortFacts::Access::Yes);
    // A path that cannot be resolved comes back unchanged.
    EXPECT_EQ(resolveDevice("/nonexistent/tty"), "/nonexistent/tty");
}

} // namespace
