/*
 * Checks how a spectrum record becomes pixels. SpectrumPoints reads 255 points of two bytes each,
 * high byte first, from bytes 5 to 514 of a reply. SpectrumPolyline scales them so the largest
 * point reaches the top of a PlotArea, rounding each coordinate with NearestEven. The result is
 * 256 points that start on the base line at the area's left. Records of another kind, too short,
 * or with all points 0 give no line.
 */
#include "display/SpectrumPlot.h"
#include "tests/record/RecordFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

using namespace spectr;
using fixtures::Flat;
using fixtures::MakeRecord;
using fixtures::SpectrumReply;

// Besides halves going to even, values beyond the int32 range clamp to INT_MAX or INT_MIN, and NaN
// gives 0.
TEST(NearestEven, ExactHalvesGoToTheEvenNeighbour) {
    struct Row {
        double value;
        std::int32_t expected;
    } rows[] = {
        {2.5, 2},     {3.5, 4},     {-2.5, -2},   {-3.5, -4},  {378.5, 378}, {379.5, 380},
        {0.5, 0},     {-0.5, 0},    {1.5, 2},     {2.4999, 2}, {2.5001, 3},  {-2.5001, -3},
        {0.0, 0},     {1e12, INT_MAX}, {-1e12, INT_MIN}, {std::nan(""), 0},
    };
    for (const auto& row : rows) EXPECT_EQ(NearestEven(row.value), row.expected) << row.value;
}

TEST(SpectrumPoints, PointsOneTo255ComeFromBytesFiveTo514) {
    std::array<std::uint16_t, 255> pts{};
    for (std::size_t k = 0; k < 255; ++k) pts[k] = static_cast<std::uint16_t>(1000 + k);
    const auto reply = SpectrumReply(pts, /*first register*/ 0xFFFF, /*last*/ 0xEEEE);
    ASSERT_EQ(reply.size(), 519u);
    // Independent of the builder: point 1 at bytes 5, 6 and point 255 at 513, 514.
    EXPECT_EQ(reply[5] * 256 + reply[6], 1000);
    EXPECT_EQ(reply[513] * 256 + reply[514], 1254);

    const auto got = SpectrumPoints(reply);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)[0], 1000);   // point 1
    EXPECT_EQ((*got)[254], 1254); // point 255
    EXPECT_EQ(*got, pts);         // neither the first nor the last register is a point

    // Point 255 ends at byte 514, so a reply needs 515 bytes; one byte fewer gives nothing.
    EXPECT_TRUE(SpectrumPoints(std::span(reply).first(515)).has_value());
    EXPECT_FALSE(SpectrumPoints(std::span(reply).first(514)).has_value());
}

namespace {

// The top edge is 377 - 344 = 33, and the last point lands at column 141 + 319 = 460.
const PlotArea kMonitoring{141, 377, 319, 344}; // left, bottom, width, height

std::optional<SpectrumPolylinePoints> Line(const std::array<std::uint16_t, 255>& pts,
                                           const PlotArea& area) {
    return SpectrumPolyline(MakeRecord(kKindSpectrum, SpectrumReply(pts)), area);
}

} // namespace

TEST(SpectrumPolyline, HalfwayValuesRoundToEven) {
    // PlotHeight 100, max 200, PlotBottom 380: v = 0.5; value 3 -> 378.5 -> 378,
    // value 1 -> 379.5 -> 380.
    auto pts = Flat(0);
    pts[0] = 3;
    pts[1] = 1;
    pts[2] = 200;
    const auto line = Line(pts, {10, 380, 255, 100});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)[1], (PlotPoint{11, 378}));
    EXPECT_EQ((*line)[2], (PlotPoint{12, 380}));
    EXPECT_EQ((*line)[3], (PlotPoint{13, 280}));
}

TEST(SpectrumPolyline, StartsOnTheBaseLineAndEndsAtTheRightEdge) {
    // PlotWidth 319: h = 1.2509..., point 1 at PlotLeft + 1, point 255 at PlotLeft + 319.
    const auto line = Line(Flat(500), kMonitoring);
    ASSERT_TRUE(line.has_value());
    // Point 0 is the base line at PlotLeft, PlotBottom whatever the values. In Flat(500) the
    // largest point is 500, so every other point maps to the top, row 33.
    EXPECT_EQ((*line)[0], (PlotPoint{141, 377}));
    EXPECT_EQ((*line)[1], (PlotPoint{142, 33}));
    EXPECT_EQ((*line)[255], (PlotPoint{460, 33}));
    // All points equal: after the first segment a horizontal line at the top of the area.
    for (std::size_t k = 1; k <= 255; ++k) EXPECT_EQ((*line)[k].y, 377 - 344) << k;
    // x never goes back.
    for (std::size_t k = 1; k <= 255; ++k) EXPECT_GE((*line)[k].x, (*line)[k - 1].x);
}

TEST(SpectrumPolyline, OnlyTheLastPointRaisedMakesASteepFinalLine) {
    auto pts = Flat(0);
    // The lone 200 is the largest point and maps to the full height, while the zeros stay on row
    // 377.
    pts[254] = 200;
    const auto line = Line(pts, kMonitoring);
    ASSERT_TRUE(line.has_value());
    for (std::size_t k = 1; k <= 254; ++k) EXPECT_EQ((*line)[k].y, 377) << k;
    EXPECT_EQ((*line)[255], (PlotPoint{141 + 319, 377 - 344}));
}

TEST(SpectrumPolyline, XPositionsFollowTheStep) {
    // k * 319 / 255 rounded: 2 -> 2.502 -> 3, 102 -> 127.6 -> 128, 204 -> 255.2 -> 255.
    const auto line = Line(Flat(1), kMonitoring);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)[2].x, 144);
    EXPECT_EQ((*line)[102].x, 269);
    EXPECT_EQ((*line)[204].x, 396);
}

TEST(SpectrumPolyline, DrawsNothingForRecordsWithoutASpectrum) {
    const auto spectrum = SpectrumReply(Flat(7));
    // Only the spectrum kind draws; kinds 0, 1 and 2 carry the same bytes and still give nothing.
    struct Row {
        const char* name;
        TMeasureRecord record;
    } rows[] = {
        {"kind 0", MakeRecord(kKindNone, spectrum)},
        {"kind 1", MakeRecord(kKindParams, spectrum)},
        {"kind 2", MakeRecord(2, spectrum)},
        {"all points 0", MakeRecord(kKindSpectrum, SpectrumReply(Flat(0), 0xFFFF, 0xFFFF))},
        {"DataLen 514", MakeRecord(kKindSpectrum, {spectrum.begin(), spectrum.begin() + 514})},
        {"DataLen 0", MakeRecord(kKindSpectrum, {})},
    };
    for (const auto& row : rows) EXPECT_FALSE(SpectrumPolyline(row.record, kMonitoring)) << row.name;
    // 515 bytes are just enough.
    EXPECT_TRUE(SpectrumPolyline(MakeRecord(kKindSpectrum, {spectrum.begin(), spectrum.begin() + 515}),
                                 kMonitoring));
}

TEST(SpectrumPolyline, StaleBytesBeyondDataLenAreNotDrawn) {
    // A parameter reply stored over a spectrum leaves the spectrum's bytes behind; a record that
    // claims Kind 3 with the parameter length must still draw nothing.
    TMeasureRecord r = MakeRecord(kKindSpectrum, SpectrumReply(Flat(9)));
    r.SetData(fixtures::ParamReply({}));
    EXPECT_FALSE(SpectrumPolyline(r, kMonitoring));
}

TEST(SpectrumPolyline, HugeDataLenReadsAtMost606Bytes) {
    TMeasureRecord r = MakeRecord(kKindSpectrum, SpectrumReply(Flat(9)));
    // A length far past the record's storage still gives the intact spectrum's line, ending at the
    // top right corner (460, 33).
    r.DataLen = 65535;
    const auto line = SpectrumPolyline(r, kMonitoring);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)[255], (PlotPoint{460, 33}));
}

TEST(SpectrumPolyline, RecordViewAndRecordDrawTheSame) {
    auto pts = Flat(0);
    // The values (k * 37) % 1000 vary, so a difference in any point between the two readings would
    // show.
    for (std::size_t k = 0; k < 255; ++k) pts[k] = static_cast<std::uint16_t>((k * 37) % 1000);
    const TMeasureRecord r = MakeRecord(kKindSpectrum, SpectrumReply(pts));
    std::array<std::uint8_t, kRecordSize> bytes;
    EncodeRecord(r, bytes);
    // The bytes EncodeRecord writes, read back through RecordView, must draw the same line as the
    // record itself.
    EXPECT_EQ(SpectrumPolyline(RecordView(bytes), kMonitoring), SpectrumPolyline(r, kMonitoring));
}
