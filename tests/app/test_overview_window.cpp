// The log overview window: opened with O in the viewing mode, computed in the background, and
// tied to the main window's slider both ways.

#include "WindowFixture.h"

#include "app/overview/OverviewScan.h"
#include "app/overview/OverviewWindow.h"
#include "display/Overview.h"
#include "display/qt/OverviewPainter.h"
#include "record/MeasureRecord.h"
#include "record/OleDate.h"
#include "app/Translations.h"
#include "tests/record/RecordFixtures.h"
#include "tests/support/PixelProbe.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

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

    // Opens a log of n records and its overview, one pixel a column, with the pass done.
    spectr::OverviewWindow* openOverview(int n) {
        if (!form)
            create();
        if (!form->OpenLogFromOutside(writeLog(n, n - 10)))
            return nullptr;
        form->TrackBar->setFocus();
        QTest::keyClick(form->TrackBar, Qt::Key_O);
        auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
        if (!overview)
            return nullptr;
        overview->waitForScan();
        overview->resize(static_cast<int>(spectr::OverviewWindow::kColumns) + overview->width() - overview->chartRect().width(), 400);
        // Keys go to the active window: the main window's own Home and Esc must not take them.
        overview->activateWindow();
        if (!QTest::qWaitForWindowActive(overview))
            return nullptr;
        return overview;
    }

    static void wheel(spectr::OverviewWindow* w, int x, int steps) {
        const QPointF at(x, w->chartRect().center().y());
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
        w->waitForScan();
    }

    // The view the finished pass computed agrees with the one asked for.
    static void expectScanOfView(const spectr::OverviewWindow* w) {
        auto& scan = const_cast<spectr::OverviewScan&>(w->scan());
        std::lock_guard<std::mutex> g(scan.lock());
        EXPECT_EQ(scan.data().first, w->viewFirst());
        EXPECT_EQ(scan.data().total, w->viewCount());
        EXPECT_TRUE(scan.data().spectrogram.filled(0));
        EXPECT_TRUE(scan.data().spectrogram.filled(spectr::OverviewWindow::kColumns - 1));
    }
};

// The overview as drawn directly, every part on every paint: the picture the window shows must
// be this one, pixel for pixel, whatever it keeps between paints.
class DirectOverview final : public QWidget {
public:
    explicit DirectOverview(const spectr::OverviewWindow& w) : w_(w) {
        setAttribute(Qt::WA_DontShowOnScreen);
        resize(w.size());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        spectr::OverviewPicture pic;
        pic.scale = w_.logScale() ? spectr::ColourScale::Log : spectr::ColourScale::Linear;
        if (w_.cursorRecord() >= 0)
            pic.cursor = static_cast<std::uint64_t>(w_.cursorRecord());
        auto& scan = const_cast<spectr::OverviewScan&>(w_.scan());
        std::lock_guard<std::mutex> g(scan.lock());
        spectr::PaintOverview(p, w_.pictureRect(), scan.data(), pic);
    }

private:
    const spectr::OverviewWindow& w_;
};

// Both what a full repaint gives and what the window shows after the repaints it asked for (the
// backing store: a part repainted without the rest would show there).
void ExpectDirectPicture(spectr::OverviewWindow* w, const char* after) {
    SCOPED_TRACE(after);
    ASSERT_TRUE(w->scan().finished());
    QCoreApplication::processEvents();
    DirectOverview direct(*w);
    const QImage want = direct.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage full = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(full.size(), want.size());
    EXPECT_TRUE(full == want) << "a full repaint differs from the direct drawing";
    ASSERT_EQ(shown.size(), want.size());
    EXPECT_TRUE(shown == want) << "the window shows a picture other than the direct drawing";
}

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

// The axis is in the frequencies of the meter named in the records, whatever meter the window
// identified last (none here: the 20 MHz clock of the start).
TEST_F(OverviewWindowTest, TheAxisUsesTheClockOfTheMeterNamedInTheRecords) {
    const struct Case {
        const char* id;
        double maxFreq; // F1 = 2 * clock / (4 * (R56 + 1) * R57), R57 = 100
    } cases[] = {{"V02", 73728.0}, {"V01", 100000.0}};
    create();
    ASSERT_EQ(spectr::ClockFreq, 20000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QString path = dir.filePath(QStringLiteral("%1.vy2").arg(QLatin1String(c.id)));
        {
            std::ofstream out(path.toStdString(), std::ios::binary);
            std::array<std::uint8_t, spectr::kRecordSize> buf{};
            for (int i = 0; i < 40; ++i) {
                const double t = 46000.0 + i * 0.5 / 86400.0;
                const auto r = i % 2 == 0 ? spectr::fixtures::MakeRecord(spectr::kKindSpectrum,
                                                                         spectr::fixtures::SpectrumReply(spectr::fixtures::Flat(100)), t, c.id)
                                          : spectr::fixtures::MakeRecord(spectr::kKindParams,
                                                                         spectr::fixtures::ParamReply({{57, 100}}), t, c.id);
                spectr::EncodeRecord(r, buf);
                out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
            }
        }
        ASSERT_TRUE(form->OpenLogFromOutside(path));
        form->TrackBar->setFocus();
        QTest::keyClick(form->TrackBar, Qt::Key_O);
        auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
        ASSERT_NE(overview, nullptr);
        overview->waitForScan();
        auto& scan = const_cast<spectr::OverviewScan&>(overview->scan());
        std::lock_guard<std::mutex> g(scan.lock());
        EXPECT_DOUBLE_EQ(scan.data().maxFreq, c.maxFreq);
    }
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

TEST_F(OverviewWindowTest, WheelAndBandZoomIntoARangeThatStillSelectsAndFollows) {
    const int n = 3000;
    spectr::OverviewWindow* overview = openOverview(n);
    ASSERT_NE(overview, nullptr);
    const QRect chart = overview->chartRect();
    ASSERT_EQ(chart.width(), static_cast<int>(spectr::OverviewWindow::kColumns));

    // One wheel step in around record 2000: the view shrinks to 0.8 and 2000 stays under the mouse.
    const int x2000 = overview->xOfRecord(2000);
    wheel(overview, x2000, 1);
    EXPECT_EQ(overview->viewCount(), 2400u);
    EXPECT_NEAR(overview->xOfRecord(2000), x2000, 2);
    expectScanOfView(overview);

    // In the zoomed view a click still selects the record under it, and the cursor follows.
    QTest::mouseClick(overview, Qt::LeftButton, Qt::NoModifier, QPoint(overview->xOfRecord(1500), chart.center().y()));
    EXPECT_LE(form->TrackBar->value(), 1500);
    EXPECT_GE(form->TrackBar->value(), 1497); // 2400 records on 1024 columns: at most 3 a column
    form->TrackBar->setValue(2100);
    EXPECT_EQ(overview->cursorRecord(), 2100);
    EXPECT_TRUE(chart.contains(overview->xOfRecord(2100), chart.center().y()));

    // Home shows the whole log again.
    QTest::keyClick(overview, Qt::Key_Home);
    overview->waitForScan();
    EXPECT_EQ(overview->viewFirst(), 0u);
    EXPECT_EQ(overview->viewCount(), static_cast<std::uint64_t>(n));

    // A band dragged from record 1000 to record 1500 becomes the view; the slider stays.
    const int slider = form->TrackBar->value();
    const QPoint from(overview->xOfRecord(1000), chart.center().y()), to(overview->xOfRecord(1500), chart.center().y());
    QTest::mousePress(overview, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), overview->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(overview, &move);
    QTest::mouseRelease(overview, Qt::LeftButton, Qt::NoModifier, to);
    overview->waitForScan();
    EXPECT_EQ(form->TrackBar->value(), slider);
    EXPECT_GE(overview->viewFirst(), 998u);
    EXPECT_LE(overview->viewFirst(), 1000u);
    EXPECT_GE(overview->viewFirst() + overview->viewCount(), 1501u);
    EXPECT_LE(overview->viewFirst() + overview->viewCount(), 1504u);
    expectScanOfView(overview);
    // Fewer records than columns now: a click selects exactly the record drawn there.
    QTest::mouseClick(overview, Qt::LeftButton, Qt::NoModifier, QPoint(overview->xOfRecord(1234), chart.center().y()));
    EXPECT_EQ(form->TrackBar->value(), 1234);

    // Zooming in stops at the narrowest view, out at the whole log; the view stays in the file.
    wheel(overview, chart.right(), 40);
    EXPECT_EQ(overview->viewCount(), spectr::OverviewWindow::kMinViewRecords);
    EXPECT_LE(overview->viewFirst() + overview->viewCount(), static_cast<std::uint64_t>(n));
    expectScanOfView(overview);
    wheel(overview, chart.left(), -40);
    EXPECT_EQ(overview->viewFirst(), 0u);
    EXPECT_EQ(overview->viewCount(), static_cast<std::uint64_t>(n));

    // Esc as well as Home: back to the whole log from a zoom.
    wheel(overview, x2000, 3);
    ASSERT_LT(overview->viewCount(), static_cast<std::uint64_t>(n));
    QTest::keyClick(overview, Qt::Key_Escape);
    EXPECT_EQ(overview->viewCount(), static_cast<std::uint64_t>(n));
}

TEST_F(OverviewWindowTest, TheColourScaleSwitchesWithLAndIsRemembered) {
    spectr::OverviewWindow* overview = openOverview(3000);
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->logScale()); // the default
    const QPoint inSpectrogram = overview->chartRect().topLeft() + QPoint(20, 30);
    const QColor logColour = overview->grab().toImage().pixelColor(inSpectrogram);

    QTest::keyClick(overview, Qt::Key_L);
    EXPECT_FALSE(overview->logScale());
    EXPECT_NE(overview->grab().toImage().pixelColor(inSpectrogram), logColour); // drawn with the new scale
    QFile ini(iniPath());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("[Overview]")) << text.toStdString();
    EXPECT_TRUE(text.contains("LogScale=0")) << text.toStdString();

    // A new overview starts with the scale chosen last.
    overview->close();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(form->findChild<spectr::OverviewWindow*>(), nullptr);
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    overview = form->findChild<spectr::OverviewWindow*>();
    ASSERT_NE(overview, nullptr);
    EXPECT_FALSE(overview->logScale());
    QTest::keyClick(overview, Qt::Key_L);
    EXPECT_TRUE(overview->logScale());
    overview->waitForScan();

    // The context menu: the scale as a checked entry, and the whole log once zoomed in.
    auto chooseFromMenu = [&](const QString& text) {
        QStringList seen;
        bool checked = false, enabled = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* a : menu->actions()) {
                seen << a->text();
                if (a->text() == text) {
                    checked = a->isChecked();
                    enabled = a->isEnabled();
                    if (enabled)
                        a->trigger();
                }
            }
            menu->close();
        });
        const QPoint at = overview->chartRect().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, overview->mapToGlobal(at));
        QApplication::sendEvent(overview, &e);
        return std::tuple{seen, checked, enabled};
    };
    const QString logEntry = QStringLiteral("Логарифмическая шкала цвета"), wholeEntry = QStringLiteral("Весь журнал");
    auto [seen, checked, enabled] = chooseFromMenu(logEntry);
    EXPECT_EQ(seen, QStringList({logEntry, wholeEntry}));
    EXPECT_TRUE(checked);
    EXPECT_FALSE(overview->logScale());
    std::tie(seen, checked, enabled) = chooseFromMenu(wholeEntry);
    EXPECT_FALSE(enabled); // the whole log is shown already
    wheel(overview, overview->chartRect().center().x(), 2);
    ASSERT_LT(overview->viewCount(), 3000u);
    std::tie(seen, checked, enabled) = chooseFromMenu(wholeEntry);
    EXPECT_TRUE(enabled);
    overview->waitForScan();
    EXPECT_EQ(overview->viewCount(), 3000u);
}

TEST_F(OverviewWindowTest, ThePictureIsTheDirectDrawingAfterEveryChange) {
    spectr::OverviewWindow* overview = openOverview(3000);
    ASSERT_NE(overview, nullptr);
    ExpectDirectPicture(overview, "opening");
    // Cursor moves: the old cursor must go, the new one come, the rest stay.
    for (int record : {10, 11, 1500, 2999, 0}) {
        form->TrackBar->setValue(record);
        ExpectDirectPicture(overview, ("slider at " + std::to_string(record)).c_str());
    }
    overview->setLogScale(false);
    ExpectDirectPicture(overview, "linear scale");
    overview->resize(overview->width() - 200, overview->height() + 50);
    ExpectDirectPicture(overview, "resize");
    overview->setView(1000, 300); // new data: a pass over the zoomed range
    overview->waitForScan();
    ExpectDirectPicture(overview, "zoom");
    form->TrackBar->setValue(1100);
    ExpectDirectPicture(overview, "slider inside the zoom");
    overview->setLogScale(true);
    overview->showWholeLog();
    overview->waitForScan();
    ExpectDirectPicture(overview, "whole log, log scale");
}

namespace {

// Four spectra, each with its parameter record after it, a second apart from 03:12:40 and a
// minute's pause before record 6. Spectrum j holds 2000 + k + j at an even point k and 100 + k + j
// at an odd one, so that a cell's value names its point and its record and neighbouring points
// differ in colour; flow is 12 + j.
QString WriteSmallLog(const QString& path) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    std::array<std::uint8_t, spectr::kRecordSize> buf{};
    const double start = spectr::CivilToOleDate({2026, 12, 14, 3, 12, 40, 0});
    for (int i = 0; i < 8; ++i) {
        const double t = start + (i + (i >= 6 ? 60 : 0)) / 86400.0;
        const auto j = static_cast<std::uint16_t>(i / 2);
        std::array<std::uint16_t, 255> points{};
        for (std::size_t k = 1; k <= 255; ++k) points[k - 1] = static_cast<std::uint16_t>((k % 2 ? 100 : 2000) + k + j);
        const auto r = i % 2 == 0 ? spectr::fixtures::MakeRecord(spectr::kKindSpectrum, spectr::fixtures::SpectrumReply(points), t)
                                  : spectr::fixtures::MakeRecord(spectr::kKindParams,
                                                                 spectr::fixtures::ParamReply({{85, static_cast<std::uint16_t>(12 + j)}, {57, 100}}), t);
        spectr::EncodeRecord(r, buf);
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    }
    return path;
}

void Hover(QWidget* w, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

using testsupport::CountColour;

QRgb ToQRgb(spectr::Rgb c) { return qRgb(c.r, c.g, c.b); }

} // namespace

// The gap strip, the colour bar and the read-out, at the window's first size and at 1280x1024:
// gap marks only in their strip, the bar's ends named, every label in the window and over no
// other, and the read-out naming the cell, the trend value and the gaps under the mouse.
TEST_F(OverviewWindowTest, GapStripColourBarAndReadoutAtBothSizes) {
    create();
    ASSERT_TRUE(form->OpenLogFromOutside(WriteSmallLog(dir.filePath(QStringLiteral("small.vy2")))));
    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_O);
    auto* overview = form->findChild<spectr::OverviewWindow*>(QStringLiteral("OverviewWindow"));
    ASSERT_NE(overview, nullptr);
    overview->waitForScan();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto* line = overview->findChild<QLabel*>(QStringLiteral("OverviewReadout"));
    ASSERT_NE(line, nullptr);
    const QRgb gap = spectr::OverviewGapColour().rgb();
    QPoint cell, flow, mark; // where the read-out is asked, at the last size
    for (const QSize size : {overview->size(), QSize(1280, 1024)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        overview->resize(size);
        overview->waitForScan();
        const QRect window(QPoint(0, 0), overview->size());
        const QRect chart = overview->chartRect(), spectrogram = overview->spectrogramRect(), strip = overview->gapStripRect(),
                    bar = overview->colourBarRect();
        const QFontMetrics fm = overview->fontMetrics();

        // The strip: thin, between the spectrogram's frame and the first band's, as wide as the chart.
        EXPECT_GT(strip.top(), spectrogram.bottom() + 2);
        EXPECT_LT(strip.bottom(), overview->bandRect(0).top() - 2);
        EXPECT_EQ(strip.left(), chart.left());
        EXPECT_EQ(strip.width(), chart.width());
        EXPECT_LE(strip.height(), fm.height() / 2);

        // Gap marks in the strip and nowhere else.
        const QImage image = overview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GT(CountColour(image, strip, gap), 0);
        EXPECT_EQ(CountColour(image, window, gap), CountColour(image, strip, gap));

        // The bar: right of the chart, as tall as the spectrogram, the map from bottom to top.
        ASSERT_FALSE(bar.isEmpty());
        EXPECT_GT(bar.left(), chart.right() + 1);
        EXPECT_EQ(bar.top(), spectrogram.top());
        EXPECT_EQ(bar.bottom(), spectrogram.bottom());
        EXPECT_EQ(image.pixel(bar.center().x(), bar.top()), ToQRgb(spectr::viridis(1)));
        EXPECT_EQ(image.pixel(bar.center().x(), bar.bottom()), ToQRgb(spectr::viridis(0)));
        const std::vector<spectr::OverviewLabel> labels = spectr::ColourBarLabels(bar, 2257, overview->logScale() ? spectr::ColourScale::Log : spectr::ColourScale::Linear, fm);
        ASSERT_GE(labels.size(), 2u);
        EXPECT_EQ(labels.front().text, QStringLiteral("0"));
        EXPECT_EQ(labels.back().text, QStringLiteral("2257")); // the largest cell of the log
        for (std::size_t i = 0; i < labels.size(); ++i) {
            SCOPED_TRACE(labels[i].text.toStdString());
            EXPECT_TRUE(window.contains(labels[i].rect));
            EXPECT_FALSE(labels[i].rect.intersects(chart.adjusted(-1, -1, 1, 1)));
            EXPECT_FALSE(labels[i].rect.intersects(bar.adjusted(-1, -1, 1, 1)));
            if (i > 0) {
                EXPECT_FALSE(labels[i].rect.intersects(labels[i - 1].rect));
            }
            EXPECT_LT(CountColour(image, labels[i].rect, qRgb(255, 255, 255)), labels[i].rect.width() * labels[i].rect.height())
                << "the label is drawn";
        }

        // The read-out: a cell of spectrum 1 (records 2 and 3) at point 200.
        const int xSpectrum1 = (overview->xOfRecord(2) + overview->xOfRecord(3)) / 2;
        int from = -1, to = -1;
        for (int dy = 0; dy < spectrogram.height(); ++dy)
            if (spectr::pointAtRow(dy, spectrogram.height()) == 200u) {
                if (from < 0) from = dy;
                to = dy;
            }
        ASSERT_GE(from, 0);
        cell = QPoint(xSpectrum1, spectrogram.top() + (from + to) / 2);
        Hover(overview, cell);
        // 200 of 255 points of MaxFreq 100 kHz.
        EXPECT_EQ(overview->readout(), QStringLiteral("14.12.2026 03:12:42 · 78,43 кГц (т. 200) · 2201"));
        EXPECT_EQ(image.pixel(cell), ToQRgb(spectr::cellColour(2201, 2257, overview->logScale() ? spectr::ColourScale::Log : spectr::ColourScale::Linear)))
            << "the read-out names the cell drawn under the mouse";
        // The trend: the flow of record 3.
        flow = QPoint((overview->xOfRecord(3) + overview->xOfRecord(4)) / 2, overview->bandRect(0).center().y());
        Hover(overview, flow);
        EXPECT_EQ(overview->readout(), QStringLiteral("14.12.2026 03:12:43 · Расход, м³/ч: 13,0"));
        // The strip: the mark of the pause before record 6.
        mark = QPoint(-1, strip.center().y());
        for (int x = strip.left(); x <= strip.right() && mark.x() < 0; ++x)
            if (image.pixel(x, strip.center().y()) == gap) mark.setX(x);
        ASSERT_GE(mark.x(), 0);
        Hover(overview, mark);
        EXPECT_EQ(overview->readout(), QStringLiteral("14.12.2026 03:13:46 · пропуски опроса: 1"));
        // The line is below the picture and wide enough for what it says.
        EXPECT_GE(line->geometry().top(), chart.bottom() + fm.height());
        EXPECT_TRUE(window.contains(line->geometry()));
        EXPECT_LE(fm.horizontalAdvance(overview->readout()), line->width());
        EXPECT_EQ(line->text(), overview->readout()) << "shown whole";
        // Nothing under the mouse: nothing read out.
        Hover(overview, QPoint(chart.left() - 10, spectrogram.center().y()));
        EXPECT_EQ(overview->readout(), QString());
        Hover(overview, cell);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(overview, &leave);
        EXPECT_EQ(overview->readout(), QString());
    }

    // A window too narrow for the line: shortened with an ellipsis, not cut at the edge.
    overview->resize(300, 300);
    Hover(overview, QPoint(overview->chartRect().center().x(), overview->spectrogramRect().center().y()));
    ASSERT_FALSE(overview->readout().isEmpty());
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), line->width());
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    overview->resize(1280, 1024);

    // In English: the language's date form and units, the same values.
    spectr::InstallLanguage(spectr::Language::English);
    struct Russian {
        ~Russian() { spectr::UninstallLanguage(); }
    } back;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        QPoint at;
        const char* text;
    } english[] = {
        {cell, "2026-12-14 03:12:42 · 78.43 kHz (pt. 200) · 2201"},
        {flow, "2026-12-14 03:12:43 · Flow, m³/h: 13.0"},
        {mark, "2026-12-14 03:13:46 · polling gaps: 1"},
    };
    for (const auto& e : english) {
        Hover(overview, e.at);
        EXPECT_EQ(overview->readout(), QString::fromUtf8(e.text));
    }
}
