#include "simulator/WirePace.h"

#include <gtest/gtest.h>

using namespace sim;

TEST(WirePace, CharacterTimesAtCommonRates) {
    EXPECT_NEAR(charTimeUs(9600), 1041.667, 1e-3);
    EXPECT_NEAR(charTimeUs(115200), 86.806, 1e-3);
    EXPECT_DOUBLE_EQ(charTimeUs(0), 0);
}

TEST(WirePace, TheReplyStartsWhenTheRequestHasLeftTheWireAndTheFrameGapHasPassed) {
    // An 8-byte request written to a pty at t = 1000 us arrives at once; at 9600 baud it would
    // have taken 8 x 1041.7 = 8333.3 us on a wire, and a slave keeps 3.5 characters (3645.8 us)
    // of silence before it answers.
    EXPECT_NEAR(rtuFrameGapUs(9600), 3645.833, 1e-3);
    EXPECT_NEAR(rtuFrameGapUs(19200), 1822.917, 1e-3);
    EXPECT_DOUBLE_EQ(rtuFrameGapUs(115200), 1750) << "fixed above 19200 baud";
    const auto s = scheduleReply(1000, 1200, 8, 9600);
    EXPECT_NEAR(s.startUs, 1000 + 8333.333 + 3645.833, 1e-3);
    // A gap of its own: longer, or none at all.
    EXPECT_NEAR(scheduleReply(1000, 1200, 8, 9600, 0, 20000).startUs, 1000 + 8333.333 + 20000, 1e-3);
    EXPECT_NEAR(scheduleReply(1000, 1200, 8, 9600, 0, 0).startUs, 1000 + 8333.333, 1e-3);
    // The meter was slower than the wire and the gap (we read the request late): start now.
    EXPECT_DOUBLE_EQ(scheduleReply(1000, 50000, 8, 9600).startUs, 50000);
    // The injected delay comes on top; a negative one is none.
    EXPECT_NEAR(scheduleReply(0, 0, 8, 9600, 500, 0).startUs, 8833.333, 1e-3);
    EXPECT_NEAR(scheduleReply(0, 0, 8, 9600, -500, 0).startUs, 8333.333, 1e-3);
}

TEST(WirePace, BytesLeaveOneCharacterApartWithoutDrift) {
    // 519-byte spectrum reply at 115200: the last byte leaves 519 x 86.806 = 45052.1 us after
    // the start, not 519 rounded milliseconds.
    const ReplySchedule s{0, charTimeUs(115200)};
    struct Row {
        double now;
        std::size_t due;
    } rows[] = {
        {-1, 0}, {0, 0}, {86.8, 0}, {86.81, 1}, {1000, 11}, {45052.0, 518}, {45052.2, 519},
        {1e9, 519},
    };
    for (const auto& r : rows) EXPECT_EQ(s.bytesDue(r.now, 519), r.due) << r.now;
    EXPECT_NEAR(s.byteDoneUs(518), 45052.083, 1e-3);
}

TEST(WirePace, NoPacingAtBaudZero) {
    const auto s = scheduleReply(0, 10, 8, 0);
    EXPECT_DOUBLE_EQ(s.startUs, 10);
    EXPECT_EQ(s.bytesDue(10, 519), 519u);
}
