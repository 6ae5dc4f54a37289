// The spectrum record that stands for a place in a log: the nearest, the earlier of two as near.
#include "logfiles/NearestSpectrum.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using spectr::NearestSpectrum;

namespace {

// A log as a row of kinds: 'S' spectrum, 'P' parameters, '?' another kind.
std::optional<std::uint64_t> Nearest(const std::string& kinds, std::uint64_t index,
                                     std::uint64_t maxDistance = UINT64_MAX, int* looks = nullptr) {
    return NearestSpectrum(index, kinds.size(), [&](std::uint64_t i) {
        EXPECT_LT(i, kinds.size()) << "looked past the log";
        if (looks)
            ++*looks;
        return i < kinds.size() && kinds[i] == 'S';
    }, maxDistance);
}

} // namespace

TEST(NearestSpectrum, ChoosesTheNearestSpectrumRecordTheEarlierOfTwoAsNear) {
    const struct {
        const char* kinds;
        std::uint64_t index;
        std::optional<std::uint64_t> chosen;
    } cases[] = {
        {"PSPSPS", 1, 1},   // a spectrum record is its own
        {"PSPSPS", 2, 1},   // a parameter record between two: the earlier
        {"PSPSPS", 0, 1},   // the first record, a parameter record: the one after it
        {"SPSPSP", 5, 4},   // the last record, a parameter record: the one before it
        {"SPSPSP", 0, 0},   // the first record, a spectrum
        {"PSPSPS", 5, 5},   // the last record, a spectrum
        {"SPPPS", 2, 0},    // equally far both ways: the earlier
        {"SPPPPS", 3, 5},   // nearer after than before
        {"PPPPS", 0, 4},    // only after, far
        {"SPPPP", 4, 0},    // only before, far
        {"P?PS", 1, 3},     // a record of another kind is no spectrum
        {"PPPP", 2, std::nullopt},
        {"S", 0, 0},
        {"P", 0, std::nullopt},
        {"", 0, std::nullopt},
        {"SPS", 3, std::nullopt}, // beyond the log
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kinds) + " at " + std::to_string(c.index));
        EXPECT_EQ(Nearest(c.kinds, c.index), c.chosen);
    }
}

TEST(NearestSpectrum, LooksNoFurtherThanItIsAllowed) {
    EXPECT_EQ(Nearest("PPPPS", 0, 3), std::nullopt);
    EXPECT_EQ(Nearest("PPPPS", 0, 4), 4u);
    int looks = 0;
    EXPECT_EQ(Nearest(std::string(1000, 'P'), 500, 10, &looks), std::nullopt);
    EXPECT_EQ(looks, 21); // the record itself and ten each way
    looks = 0;
    EXPECT_EQ(Nearest(std::string(1000, 'P'), 0, UINT64_MAX, &looks), std::nullopt);
    EXPECT_EQ(looks, 1000); // each record once
}

TEST(NearestSpectrum, AReadErrorEndsTheSearch) {
    EXPECT_THROW(NearestSpectrum(1, 4, [](std::uint64_t i) -> bool {
        if (i == 2)
            throw std::runtime_error("read");
        return false;
    }),
                 std::runtime_error);
}
