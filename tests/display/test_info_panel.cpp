/*
 * Checks the pointer read-out, the memo's ten lines and the three info lines drawn on the plot.
 * ReadoutFrequency maps the pointer's x across the plot width to a frequency. ReadoutText then
 * formats it with three decimals and the given decimal separator. UpdateMemoLines builds fixed
 * labels followed by the mode, ID, time and decoded values. PaintInfoLines places its lines from
 * the plot's top-left corner and the view.
 */
#include "display/InfoPanel.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace spectr;

TEST(Readout, FrequencyUnderThePointer) {
    // PlotLeft 141, PlotWidth 319, MaxFreq 1000. The window's Left cancels out: MouseX holds
    // Left + client x.
    const PlotArea area{141, 377, 319, 344};
    const std::int32_t left = 250;
    struct Row {
        std::int32_t clientX;
        double maxFreq;
        const char* sep;
        const char* text;
    } rows[] = {
        {300, 1000, ".", "498.433 Гц"},  {300, 1000, ",", "498,433 Гц"},
        {100, 1000, ".", "0.000 Гц"},    {470, 1000, ".", "1031.348 Гц"},
        {141, 1000, ".", "0.000 Гц"},    {460, 1000, ".", "1000.000 Гц"},
        {300, 0.0, ",", "0,000 Гц"}, // no parameter reply yet
    };
    for (const auto& row : rows) {
        // For client x 300: (300 - 141) / 319 * 1000 = 498.433. A pointer left of the plot reads
        // 0, but one right of it is not capped: 470 gives 1031.348.
        const double f = ReadoutFrequency(left + row.clientX, left, area, row.maxFreq);
        EXPECT_EQ(ReadoutText(f, row.sep), row.text) << row.clientX;
    }
}

TEST(Readout, APlotWithoutWidthReadsZero) {
    // A zero or negative width reads 0 rather than dividing by it or flipping the sign.
    for (std::int32_t width : {0, -45, INT_MIN}) {
        const double f = ReadoutFrequency(500, 0, PlotArea{141, 377, width, 344}, 1000);
        EXPECT_EQ(ReadoutText(f, "."), "0.000 Гц") << width;
    }
    // Extreme positions do not overflow the subtraction.
    EXPECT_EQ(ReadoutFrequency(INT_MIN, INT_MAX, PlotArea{INT_MAX, 0, 1, 0}, 1.0), 0.0);
}

TEST(UpdateMemo, TenLinesInOrder) {
    DecodedParams t;
    t.FlowText = "12,500";
    t.AmplitudeText = "777";
    t.FreqPercentText = "50,000";
    t.SerialText = "4242";
    const auto lines = UpdateMemoLines("Мониторинг", "V03", "5:12:38", t);
    const std::array<std::string, 10> expected = {
        "Информация ->", "", "Режим - Мониторинг", "ID - V03", "Время - 5:12:38", "",
        "Расход, м3/ч - 12,500", "Амплитуда, у.е - 777", "Частота, % - 50,000",
        "Сер.номер - 4242"};
    EXPECT_EQ(lines, expected);
}

TEST(UpdateMemo, BeforeIdentificationTheValuesAreEmpty) {
    // With no decoded parameters, each label still appears, with nothing after the dash.
    const auto lines = UpdateMemoLines("Просмотр", "", "0:00:00", DecodedParams{});
    EXPECT_EQ(lines[3], "ID - ");
    EXPECT_EQ(lines[6], "Расход, м3/ч - ");
    EXPECT_EQ(lines[7], "Амплитуда, у.е - ");
    EXPECT_EQ(lines[8], "Частота, % - ");
    EXPECT_EQ(lines[9], "Сер.номер - ");
}

TEST(PaintInfo, LinesAndPositions) {
    const PlotArea full{141, 377, 319, 344};   // top edge 33
    const PlotArea compact{4, 377, 456, 373};  // top edge 4
    struct Row {
        const char* name;
        PlotArea area;
        bool controlsVisible;
        std::int32_t errors, replies;
        std::int32_t x, y0;
        const char* third;
    } rows[] = {
        {"full view", full, true, 0, 0, 151, 63, "0 из 0"},
        {"compact view", compact, false, 3, 120, 14, 9, "3 из 123"},
        {"device never answers", full, true, 12, 0, 151, 63, "12 из 12"},
        {"counts beyond 32 bits", full, true, INT_MAX, INT_MAX, 151, 63,
         "2147483647 из 4294967294"},
    };
    for (const auto& row : rows) {
        // The x is PlotLeft + 10. The first y is the top edge plus 30 in the full view and plus 5
        // in the compact one, and each further line is 15 pixels lower. The third line reads
        // errors "из" errors + replies, summed wide enough that INT_MAX twice gives 4294967294.
        const auto lines = PaintInfoLines(row.area, row.controlsVisible, 36, "5:12:38",
                                          row.errors, row.replies);
        EXPECT_EQ(lines[0], (InfoLine{row.x, row.y0, "36"})) << row.name;
        EXPECT_EQ(lines[1], (InfoLine{row.x, row.y0 + 15, "5:12:38"})) << row.name;
        EXPECT_EQ(lines[2], (InfoLine{row.x, row.y0 + 30, row.third})) << row.name;
    }
}
