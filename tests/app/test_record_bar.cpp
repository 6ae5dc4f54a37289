// The record bar of the viewing mode: its text, and that it appears only when turned on.

#include "WindowFixture.h"

#include "app/OpenDialog.h"
#include "app/overview/RecordBar.h"
#include "record/MeasureRecord.h"
#include "tests/record/RecordFixtures.h"

#include <QSlider>
#include <QTest>

#include <array>
#include <fstream>

namespace {

TEST(RecordBarText, NumbersFromOneGroupedWithTheTimeAndTheKind) {
    // The expected thousands separator is U+00A0, the no-break space.
    const std::string nb = "\u00A0";
    struct Case {
        std::size_t index, total;
        std::uint8_t kind;
        std::string want;
    };
    // Indexes are zero-based and shown plus one: 12344 becomes 12 345 of 1 000 000. A kind without
    // a name, 7 or kKindNone, shows as its number.
    const Case cases[] = {
        {0, 1, spectr::kKindSpectrum, "Запись 1 из 1 · T · спектр"},
        {12344, 1000000, spectr::kKindParams, "Запись 12" + nb + "345 из 1" + nb + "000" + nb + "000 · T · параметры"},
        {998, 1000, 7, "Запись 999 из 1" + nb + "000 · T · тип 7"},
        {0, 1, spectr::kKindNone, "Запись 1 из 1 · T · тип 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spectr::RecordBarText(c.index, c.total, c.kind, "T"), c.want);
}

class RecordBarTest : public WindowTest {};

// B does nothing in monitoring. In the viewing mode it toggles the bar beside the slider.
TEST_F(RecordBarTest, KeyBTurnsItOnBesideTheSliderInTheViewingModeOnly) {
    create();
    const QRect slider = form->TrackBar->geometry();
    QTest::keyClick(form.get(), Qt::Key_B); // monitoring: nothing happens
    EXPECT_FALSE(form->RecordBar1->isVisible());

    form->LookBtn->click();
    const QRect viewingSlider = form->TrackBar->geometry();
    EXPECT_FALSE(form->RecordBar1->isVisible()); // off until asked: the window as designed

    // A log of three records, the slider on the last.
    const QString path = dir.filePath(QStringLiteral("bar.vy2"));
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        // The buffer starts zeroed, and EncodeRecord fills one fixed-size record per iteration.
        // The middle record is a parameter record.
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        for (int i = 0; i < 3; ++i) {
            auto r = spectr::fixtures::MakeRecord(i == 1 ? spectr::kKindParams : spectr::kKindSpectrum,
                                                  spectr::fixtures::ParamReply({}), 46000.5);
            spectr::EncodeRecord(r, buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
    }
    ASSERT_TRUE(form->OpenLogFromOutside(path));
    // Slider value 1 is the second record, the parameter record.
    form->TrackBar->setValue(1);

    form->TrackBar->setFocus();
    QTest::keyClick(form->TrackBar, Qt::Key_B);
    ASSERT_TRUE(form->RecordBar1->isVisible());
    // The bar takes its width from the slider. Together they fill the slider's viewing width, on
    // the same row.
    EXPECT_EQ(form->TrackBar->geometry().width() + form->RecordBar1->width(), viewingSlider.width());
    EXPECT_EQ(form->RecordBar1->geometry().y(), viewingSlider.y());
    EXPECT_TRUE(form->RecordBar1->text().startsWith(QStringLiteral("Запись 2 из 3 · ")))
        << form->RecordBar1->text().toStdString();
    EXPECT_TRUE(form->RecordBar1->text().endsWith(QStringLiteral(" · параметры")));

    form->TrackBar->setValue(2);
    EXPECT_TRUE(form->RecordBar1->text().startsWith(QStringLiteral("Запись 3 из 3 · ")));
    EXPECT_TRUE(form->RecordBar1->text().endsWith(QStringLiteral(" · спектр")));

    // Monitoring hides the slider's row, and the slider returns to its monitoring geometry.
    form->MonBtn->click(); // the slider's row goes, and the bar with it
    EXPECT_FALSE(form->RecordBar1->isVisible());
    EXPECT_EQ(form->TrackBar->geometry(), slider);

    form->LookBtn->click();
    // The bar's on state survives the mode change, so it shows again in the viewing mode until B
    // turns it off.
    EXPECT_TRUE(form->RecordBar1->isVisible());
    QTest::keyClick(form->TrackBar, Qt::Key_B);
    EXPECT_FALSE(form->RecordBar1->isVisible());
    EXPECT_EQ(form->TrackBar->geometry(), viewingSlider);
}

} // namespace
