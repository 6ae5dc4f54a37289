// The analysis painter's legend, peak labels and scale, read from what it returns and from the
// pixels it draws, at the window's default size, at 1280 x 1024 and in the embedded panel.

#include "display/qt/AnalysisPainter.h"
#include "tests/support/PixelProbe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <set>
#include <string>

using namespace spectr;

namespace {

using testsupport::HasColour;

// Close peaks at points 100 and 104, the highest at the right edge, a small one; times `f`.
SpectrumValues Points(double f) {
    SpectrumValues v{};
    for (int k = 1; k <= 255; ++k) {
        const double p = k == 250 ? 3000 : k == 100 ? 2500 : k == 104 ? 2400 : k == 20 ? 900 : 100 + 10 * (k % 3);
        v[static_cast<std::size_t>(k - 1)] = static_cast<std::uint16_t>(p * f);
    }
    return v;
}

std::string Show(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace

TEST(AnalysisPainter, EveryTraceNamedAndNoTextOutsideOverAnotherOrOverTheWarning) {
    struct Case {
        const char* what;
        QSize client;
        PlotArea outer;
        bool allTraces; // else the current curve, the max hold and the average
    } const cases[] = {
        {"464x381", {464, 381}, {141, 377, 319, 344}, true},
        {"1280x1024", {1280, 1024}, {141, 1020, 1135, 987}, true},
        {"embedded 292x88", {292, 88}, {4, 84, 284, 80}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisPicture pic;
        pic.outer = c.outer;
        pic.maxFreq = 76800;
        pic.live = Points(0.8);
        pic.maxHold = Points(1.0);
        std::array<double, kSpectrumPoints> avg{};
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) avg[k] = (*pic.live)[k] * 0.9;
        pic.average = avg;
        pic.averageCount = 10;
        std::set<QRgb> traces{LiveColor().rgb(), MaxHoldColor().rgb(), AverageColor().rgb()};
        if (c.allTraces) {
            pic.minHold = Points(0.7);
            pic.reference = Points(0.5);
            pic.referenceName = ReferenceRecordName(QStringLiteral("good.vy2"), 7);
            pic.compareA = ComparedTrace{Points(0.6), QStringLiteral("A: 14.12.2026 12:00:00")};
            pic.compareB = ComparedTrace{Points(0.4), QStringLiteral("B: 14.12.2026 12:00:05")};
            traces.insert({MinHoldColor().rgb(), ReferenceColor().rgb(), CompareAColor().rgb(), CompareBColor().rgb()});
        }
        pic.yTop = 3000;
        pic.peakCount = 5;
        // Two warning lines at the top right, as the window draws them.
        const QRect warning(c.outer.PlotLeft + c.outer.PlotWidth - 140, c.outer.PlotBottom - c.outer.PlotHeight + 2, 138, 30);
        pic.keepClear = {warning};

        QImage img(c.client, QImage::Format_RGB32);
        img.fill(Qt::gray);
        QPainter p(&img);
        const AnalysisLabels l = PaintAnalysis(p, pic);
        p.end();

        ASSERT_TRUE(l.legend.has_value());
        std::set<QRgb> named;
        bool referenceNamed = false;
        for (const auto& e : l.legendEntries) {
            named.insert(e.color.rgb());
            referenceNamed = referenceNamed || e.text.contains(QStringLiteral("good.vy2, запись 7"));
            EXPECT_TRUE(l.legend->contains(e.rect)) << e.text.toStdString();
            EXPECT_TRUE(HasColour(img, e.rect, e.color)) << e.text.toStdString() << " has its coloured line";
        }
        EXPECT_EQ(named, traces);
        EXPECT_EQ(l.legendEntries.size(), traces.size());
        // Where the long names would cover curves the short ones stand in rows; there is room
        // for the long ones, clear of the curves, at 1280 x 1024.
        EXPECT_EQ(referenceNamed, c.allTraces && !l.legendShort) << "the reference with its file and record";
        if (c.client.width() == 1280) {
            EXPECT_FALSE(l.legendShort);
        }

        std::vector<QRect> texts{*l.legend};
        // The highest peak keeps its label at least.
        EXPECT_GE(l.peakLabels.size(), c.allTraces ? 3u : 1u);
        for (const auto& pl : l.peakLabels)
            texts.push_back(pl.rect);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_TRUE(l.plot.contains(texts[i])) << i << ": " << Show(texts[i]) << " in " << Show(l.plot);
            EXPECT_FALSE(texts[i].intersects(warning)) << i << ": " << Show(texts[i]);
            for (std::size_t j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE(texts[i].intersects(texts[j])) << i << ": " << Show(texts[i]) << ", " << j << ": " << Show(texts[j]);
            for (const QRect& m : l.marks)
                EXPECT_FALSE(texts[i].intersects(m)) << i << ": " << Show(texts[i]);
        }
        // The max hold's top under the frame: not in the first row inside, which a trace cut
        // by the frame would cross, but just below it.
        EXPECT_FALSE(HasColour(img, QRect(l.plot.left(), l.plot.top(), l.plot.width(), 1), MaxHoldColor()));
        EXPECT_TRUE(HasColour(img, QRect(l.plot.left(), l.plot.top() + 1, l.plot.width(), 4), MaxHoldColor()));
    }
}

// With the current curve alone there is nothing to tell apart: no legend; a report without
// room for one leaves it out rather than cut it.
TEST(AnalysisPainter, NoLegendForTheCurrentCurveAloneNorWhereItCannotFit) {
    struct Case {
        const char* what;
        QSize client;
        bool withMaxHold;
        bool legend;
    } const cases[] = {
        {"the current curve alone", {464, 381}, false, false},
        {"with the max hold", {464, 381}, true, true},
        {"too small for any", {90, 40}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisPicture pic;
        pic.outer = PlotArea{4, c.client.height() - 4, c.client.width() - 8, c.client.height() - 8};
        pic.live = Points(0.8);
        if (c.withMaxHold)
            pic.maxHold = Points(1.0);
        pic.yTop = 3000;
        QImage img(c.client, QImage::Format_RGB32);
        QPainter p(&img);
        const AnalysisLabels l = PaintAnalysis(p, pic);
        EXPECT_EQ(l.legend.has_value(), c.legend);
        if (l.legend) {
            EXPECT_TRUE(l.plot.contains(*l.legend));
        }
    }
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
