// Request texts and the identification reply.
#include "agentlink/FormAgent.h"
#include "polling/PollRequests.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Passes the direction straight to CalcCRC; the two ProbeFunction rows show that it only swaps the
// order of the CRC's two bytes in the text ("BCDA" against "DABC").
std::uint16_t Crc(std::string_view text, std::uint8_t direction) {
    return agentlink::TFormAgent::CalcCRC(text, "HEX", direction);
}
} // namespace

TEST(PollRequests, AddressIsTwoUpperCaseDigitsAndTheCrcFourMore) {
    struct Row {
        std::uint8_t addr;
        std::string_view fixed;
        std::uint8_t direction;
        const char* text;
    } const rows[] = {
        {36, spectr::ProbeFunction, 1, "2411BCDA"},
        {36, spectr::ProbeFunction, 0, "2411DABC"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(spectr::BuildRequest(r.addr, r.fixed, [&](std::string_view t) { return Crc(t, r.direction); }), r.text);
    // The spy records the text handed to the CRC function and returns a fixed 0x0A0B, so the
    // checks below show the CRC covers the address plus the fixed part and is appended as four
    // upper-case hex digits.
    std::string seen;
    const auto spy = [&](std::string_view t) {
        seen = t;
        return std::uint16_t{0x0A0B};
    };
    EXPECT_EQ(spectr::BuildRequest(5, spectr::SpectrumRead, spy), "050400FF01010A0B");
    EXPECT_EQ(seen, "050400FF0101");
    EXPECT_EQ(spectr::BuildRequest(255, spectr::ParamRead, spy), "FF04000000590A0B");
    EXPECT_EQ(seen, "FF0400000059");
}

TEST(PollRequests, IdentificationTextIsTakenFromTheBytesThatExist) {
    using B = std::vector<std::uint8_t>;
    // As the rows show, the text starts at byte 5 and runs for the count byte minus two, cut at
    // the reply's end, so CRC bytes can slip in; exception replies (0x91) and replies too short
    // for a count give empty text.
    struct Row {
        const char* what;
        B reply;
        std::string text;
    } const rows[] = {
        {"V03 with CRC", {0x24, 0x11, 5, 0x01, 0xFF, 'V', '0', '3', 0xAA, 0xBB}, "V03"},
        {"byte count 2", {0x24, 0x11, 2, 0x01, 0xFF, 0xAA, 0xBB}, ""},
        {"trailing zero counted", {0x24, 0x11, 6, 0x01, 0xFF, 'V', '0', '1', 0, 0xAA, 0xBB}, std::string("V01\0", 4)},
        {"exception code 2", {0x24, 0x91, 0x02, 0xAA, 0xBB}, ""},
        {"exception code 4, past the end", {0x24, 0x91, 0x04, 0xAA, 0xBB}, ""},
        {"count past the end", {0x24, 0x11, 200, 0x01, 0xFF, 'V', '0', '4', 0xAA}, "V04\xAA"},
        {"too short for a count", {0x24, 0x11}, ""},
        {"empty", {}, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(spectr::IdentificationText(r.reply), r.text) << r.what;
}
