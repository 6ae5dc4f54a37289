// The pieces of the Ethernet gateways that need no network: gateway addresses in vyagent.ini,
// the RTU <-> Modbus TCP conversion, and the simulator's meters on one line.

#include "agent/core/ModbusTcp.h"
#include "wire/Crc.h"
#include "agent/core/Ports.h"
#include "simulator/MeterLine.h"
#include "simulator/RtuFramer.h"

#include <gtest/gtest.h>

using namespace agent;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes the bytes by value and returns them with a CRC appended in the order highFirst selects, so
// test frames pass the receivers' CRC check.
Bytes withCrc(Bytes b, bool highFirst = false) {
    wire::appendCrc(b, highFirst);
    return b;
}

TEST(GatewayAddress, ParsedOrRefusedWithTheReason) {
    // The cases show that IPv6 hosts need brackets and a trailing slash is accepted. The unit key
    // matches in any letter case, and ?unit is accepted only for modbus-tcp and only in 0..255.
    struct {
        const char* path;
        bool ok;
        NetAddress::Kind kind;
        const char* host;
        int port;
        int unit;  // -1: none
        const char* why;
    } cases[] = {
        {"rtu-tcp://192.168.1.20:4001", true, NetAddress::Kind::RtuTcp, "192.168.1.20", 4001, -1, ""},
        {"modbus-tcp://gw.local:502?unit=1", true, NetAddress::Kind::ModbusTcp, "gw.local", 502, 1, ""},
        {"modbus-tcp://[::1]:1502/", true, NetAddress::Kind::ModbusTcp, "::1", 1502, -1, ""},
        {"modbus-tcp://h:502?UNIT=255", true, NetAddress::Kind::ModbusTcp, "h", 502, 255, ""},
        {"rtu-tcp://host", false, {}, "", 0, -1, "no :PORT"},
        {"rtu-tcp://:502", false, {}, "", 0, -1, "no host"},
        {"rtu-tcp://h:0", false, {}, "", 0, -1, "1..65535"},
        {"rtu-tcp://h:65536", false, {}, "", 0, -1, "1..65535"},
        {"rtu-tcp://::1:502", false, {}, "", 0, -1, "brackets"},
        {"rtu-tcp://h:502?unit=3", false, {}, "", 0, -1, "only modbus-tcp"},
        {"modbus-tcp://h:502?unit=256", false, {}, "", 0, -1, "0..255"},
        {"modbus-tcp://h:502?slave=3", false, {}, "", 0, -1, "?unit=N"},
        {"modbus-tcp://h o:502", false, {}, "", 0, -1, "character"},
        {"/dev/ttyUSB0", false, {}, "", 0, -1, "not rtu-tcp"},
    };
    for (const auto& k : cases) {
        std::string why;
        const auto a = parseNetAddress(k.path, &why);
        ASSERT_EQ(a.has_value(), k.ok) << k.path << ": " << why;
        if (!k.ok) {
            // Only a substring of the reason is matched, so the wording around it may change.
            EXPECT_NE(why.find(k.why), std::string::npos) << k.path << ": " << why;
            continue;
        }
        EXPECT_EQ(a->kind, k.kind) << k.path;
        EXPECT_EQ(a->host, k.host) << k.path;
        EXPECT_EQ(a->port, k.port) << k.path;
        EXPECT_EQ(a->unit ? int(*a->unit) : -1, k.unit) << k.path;
    }
}

TEST(GatewayAddress, IniBindsGatewaysAndNamesTheBadOnes) {
    auto cfg = parseConfig("[Ports]\n1=rtu-tcp://10.0.0.5:4001\n2=modbus-tcp://10.0.0.6\n");
    std::vector<std::string> warnings;
    // Port 2's address lacks a port, so it yields one warning naming the port and its path. The
    // detected /dev/ttyUSB0 then gets number 3, not 2.
    const auto ports = buildPortTable(cfg.config, {"/dev/ttyUSB0"}, &warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("port 2: modbus-tcp://10.0.0.6: no :PORT"), std::string::npos) << warnings[0];
    ASSERT_GE(ports.size(), 2u);
    EXPECT_TRUE(ports[0].isNetwork());
    EXPECT_EQ(int(ports[1].number), 3) << "the number stays the ini's, unbound until its address is put right";
    EXPECT_EQ(ports[1].path, "/dev/ttyUSB0");
}

TEST(ModbusTcp, RequestsBecomeMbapFramesInEitherCrcOrder) {
    const Bytes pdu{0x04, 0x00, 0xFF, 0x01, 0x01};
    for (bool high : {false, true}) {
        Bytes rtu{0x24};
        rtu.insert(rtu.end(), pdu.begin(), pdu.end());
        // Transaction 0x1234 leads the MBAP header, then protocol 0 and length 6 (the unit byte
        // plus the five PDU bytes). The RTU address becomes the unit, and the CRC is dropped with
        // its byte order recorded.
        const auto r = mbap::fromRtu(withCrc(rtu, high), 0x1234, std::nullopt);
        ASSERT_TRUE(r) << high;
        EXPECT_EQ(r->crcHighByteFirst, high);
        EXPECT_EQ(r->rtuAddress, 0x24);
        EXPECT_EQ(r->frame, (Bytes{0x12, 0x34, 0, 0, 0, 6, 0x24, 0x04, 0x00, 0xFF, 0x01, 0x01}));
        // The answer comes back as RTU with the request's address and CRC order.
        const Bytes reply = mbap::toRtu(0x24, Bytes{0x04, 0x02, 0xAB, 0xCD}, high);
        EXPECT_TRUE(high ? wire::crcOkHighFirst(reply) : wire::crcOkLowFirst(reply));
        EXPECT_EQ(reply[0], 0x24);
    }
    const auto unit = mbap::fromRtu(withCrc({0x24, 0x11}), 1, std::uint8_t(7));
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->frame[6], 7) << "?unit=N overrides the address";

    std::string why;
    // Two data bytes with a wrong CRC are refused with a reason naming the CRC; three bytes are
    // refused as well.
    EXPECT_FALSE(mbap::fromRtu(Bytes{0x24, 0x11, 0x00, 0x00}, 1, std::nullopt, &why));
    EXPECT_NE(why.find("CRC"), std::string::npos);
    EXPECT_FALSE(mbap::fromRtu(Bytes{0x24, 0x11, 0x00}, 1, std::nullopt, &why));
}

TEST(ModbusTcp, ReaderCutsFramesFromAStreamAndRefusesBrokenHeaders) {
    mbap::Reader r;
    // The length field counts the unit byte and the PDU: 5 here is unit 0x11 plus four PDU bytes.
    const Bytes a{0, 1, 0, 0, 0, 5, 0x11, 0x04, 0x02, 0x40, 0x10};
    const Bytes b{0, 2, 0, 0, 0, 3, 0x11, 0x84, 0x02};
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Byte by byte: nothing until a frame is whole; then both, in order.
    std::vector<mbap::Reader::Frame> got;
    // next() is drained after every single byte, so each frame must come out exactly when its last
    // byte arrives.
    for (std::uint8_t byte : both) {
        r.feed(std::span(&byte, 1));
        while (auto f = r.next()) got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].transaction, 1);
    EXPECT_EQ(got[0].pdu, (Bytes{0x04, 0x02, 0x40, 0x10}));
    EXPECT_EQ(got[1].transaction, 2);
    EXPECT_EQ(got[1].unit, 0x11);
    EXPECT_TRUE(r.broken().empty());

    struct {
        Bytes header;
        const char* why;
    } bad[] = {{{0, 1, 0, 1, 0, 3, 1}, "protocol identifier 1"},
               {{0, 1, 0, 0, 0, 1, 1}, "length 1"},
               {{0, 1, 0, 0, 0x04, 0x00, 1}, "length 1024"}};
    // Each header alone must yield no frame and leave a reason in broken(). The headers are a
    // nonzero protocol identifier, a length of 1 that leaves no room for a function code, and
    // 0x0400 = 1024.
    for (const auto& k : bad) {
        mbap::Reader broken;
        broken.feed(k.header);
        EXPECT_FALSE(broken.next());
        EXPECT_NE(broken.broken().find(k.why), std::string::npos) << broken.broken();
    }
    // The meter's 519-byte reply fits (PDU 517 bytes).
    mbap::Reader big;
    // Length 0x0206 = 518 is the unit byte plus a 517-byte PDU, the 519-byte RTU reply without its
    // address and CRC.
    Bytes frame{0, 9, 0, 0, 0x02, 0x06, 0x24, 0x04, 0x02};
    frame.resize(6 + 0x206, 0x55);
    big.feed(frame);
    const auto f = big.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pdu.size(), 517u);
}

TEST(MeterLine, EachMeterAnswersItsAddressAndOnlyAtItsLineSettings) {
    sim::FlowMeterConfig base;
    std::string why;
    // The setup text is address:version with an optional baud and parity. Version and parity are
    // taken in either letter case, and parity comes back uppercase.
    const auto a = sim::parseMeterSetup("36:V03", base, &why);
    const auto b = sim::parseMeterSetup("17:v01:19200:e", base, &why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_EQ(b->baud, 19200u);
    EXPECT_EQ(b->parity, 'E');
    // Refused: no version, addresses 0 and 248, version V05, parity X, baud 12, and a fifth field.
    for (const char* badText : {"36", "0:V03", "248:V03", "36:V05", "36:V03:9600:X", "36:V03:12:N", "36:V03:9600:N:1"})
        EXPECT_FALSE(sim::parseMeterSetup(badText, base, &why)) << badText;

    sim::MeterLine line({*a, *b});
    const Bytes id36 = withCrc({36, 0x11});
    // Meter 17's request carries its CRC high byte first and is still answered.
    const Bytes id17 = withCrc({17, 0x11}, true);
    // Meter 36, set up without line settings, answers at any baud and parity. Meter 17 answers
    // only at 19200 baud with parity E, and address 5 has no meter.
    EXPECT_TRUE(line.respond(id36, 1.0));
    EXPECT_TRUE(line.respond(id36, 1.0, 1200, 'O')) << "a meter without settings hears any line";
    EXPECT_TRUE(line.respond(id17, 1.0, 19200, 'E'));
    EXPECT_FALSE(line.respond(id17, 1.0, 9600, 'E'));
    EXPECT_FALSE(line.respond(id17, 1.0, 19200, 'N'));
    EXPECT_FALSE(line.respond(withCrc({5, 0x11}), 1.0));
    EXPECT_EQ(line.describe(), "V03 at 36, V01 at 17 19200 baud parity E");
}

} // namespace
