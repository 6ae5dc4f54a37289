// The log overview window: opened with O in the viewing mode, computed in the background, and
// tied to the main window's slider both ways.

#include "WindowFixture.h"

#include "app/overview/OverviewScan.h"
#include "app/overview/OverviewWindow.h"
#include "display/Overview.h"
#include "polling/MeasureRecord.h"
#include "tests/polling/RecordFixtures.h"

#include <QSlider>
#include <QTest>

#include <array>
#include <fstream>

namespace {

class OverviewWindowTest : public WindowTest {
protected:
    // n records alternating spectrum and parameters, half a second apart, with a pause of a
    // minute after record `gapAfter`.
    QString writeLog(int n, int gapAfter) {
        const QString path = dir.filePath(QStringLiteral("night.vy2"));
        std::ofstream out(path.toStdString(), std::ios::binary);
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        double t = 46000.0;
        for (int i = 0; i < n; ++i) {
            t += (i == gapAfter + 1 ? 60.0 : 0.5) / 86400.0;
            const bool spectrum = i % 2 == 0;
            auto points = spectr::fixtures::Flat(100);
            points[static_cast<std::size_t>(i % 200)] = 1000;
            auto r = spectrum ? spectr::fixtures::MakeRecord(spectr::kKindSpectrum, spectr::fixtures::SpectrumReply(points), t)
                              : spectr::fixtures::MakeRecord(spectr::kKindParams,
                                                             spectr::fixtures::ParamReply({{85, static_cast<std::uint16_t>(i % 50)}}), t);
            spectr::EncodeRecord(r, buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        return path;
    }
};

TEST_F(OverviewWindowTest, AClickSelectsTheRecordUnderItAndTheSliderMovesTheCursor) {
    create();
    const int n = 3000;
    ASSERT_TRUE(form->OpenLogFromOutside(writeLog(n, 1700)));
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    overview->waitForScan();
    // One pixel a column, so that the record under a pixel is the column's first record.
    overview->resize(static_cast<int>(spectr::OverviewWindow::kColumns) + overview->width() - overview->chartRect().width(), 400);
    ASSERT_EQ(overview->chartRect().width(), static_cast<int>(spectr::OverviewWindow::kColumns));
    ASSERT_TRUE(overview->scan().finished());
    EXPECT_TRUE(overview->scan().error().empty());
    {
        std::lock_guard<std::mutex> g(const_cast<spectr::OverviewScan&>(overview->scan()).lock());
        const spectr::OverviewData& d = overview->scan().data();
        EXPECT_EQ(d.total, static_cast<std::uint64_t>(n));
        EXPECT_TRUE(d.spectrogram.filled(0));
        ASSERT_EQ(d.gapColumns.size(), 1u);
        EXPECT_EQ(d.gapColumns[0], *spectr::columnOfRecord(1702, n, spectr::OverviewWindow::kColumns));
    }

    // A click: the slider goes to the first record of the column under it.
    const QRect chart = overview->chartRect();
    for (std::uint64_t target : {2000u, 10u, 2999u}) {
        SCOPED_TRACE(target);
        const int x = overview->xOfRecord(target);
        QTest::mouseClick(overview, Qt::LeftButton, Qt::NoModifier, QPoint(x, chart.center().y()));
        const std::size_t column = *spectr::columnOfRecord(target, n, spectr::OverviewWindow::kColumns);
        const std::uint64_t expected = *spectr::recordOfColumn(column, n, spectr::OverviewWindow::kColumns);
        EXPECT_EQ(form->TrackBar->value(), static_cast<int>(expected));
        EXPECT_EQ(overview->cursorRecord(), static_cast<int>(expected));
        EXPECT_LE(expected, target);
        EXPECT_GT(expected + 3, target); // 3000 records over 1024 columns: at most 3 a column
    }

    // The slider moves the cursor.
    form->TrackBar->setValue(123);
    EXPECT_EQ(overview->cursorRecord(), 123);

    // O again brings the same window forward instead of a second one.
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    EXPECT_EQ(form->findChildren<spectr::OverviewWindow*>().size(), 1);

    // Another log opened: the overview of the old one goes.
    ASSERT_TRUE(form->OpenLogFromOutside(writeLog(10, 100)));
    EXPECT_EQ(form->findChild<spectr::OverviewWindow*>(), nullptr);
}

TEST_F(OverviewWindowTest, NothingOpensWithoutALogOrOutsideTheViewingMode) {
    create();
    QTest::keyClick(form.get(), Qt::Key_O);
    form->LookBtn->click();
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    EXPECT_EQ(form->findChild<spectr::OverviewWindow*>(), nullptr);
}

} // namespace
