// The reference curve taken from a log: the picker shows the records with their times and
// kinds, and the spectrum record nearest to the one chosen is taken, as `vy2 plot` draws it.
#include "WindowFixture.h"

#include "app/analysis/PlotAnalysis.h"
#include "app/analysis/RecordPicker.h"
#include "tests/record/RecordFixtures.h"

#include <QAction>
#include <QListWidget>
#include <QTest>

#include <array>
#include <fstream>
#include <string>
#include <vector>

using spectr::TMeasureRecord;
using namespace spectr::fixtures;

namespace {

constexpr double kNoon = 45658.5; // 1 January 2025, 12:00:00

// Record `i` of a log: a spectrum with its peak at point `peak`, or parameters; `i` seconds
// after noon.
TMeasureRecord Spectrum(int i, int peak) {
    auto points = Flat(100);
    points[static_cast<std::size_t>(peak - 1)] = 1000;
    return MakeRecord(spectr::kKindSpectrum, SpectrumReply(points), kNoon + i / 86400.0, "S" + std::to_string(i));
}
TMeasureRecord Params(int i) {
    return MakeRecord(spectr::kKindParams, ParamReply({{85, 7}}), kNoon + i / 86400.0, "P" + std::to_string(i));
}

class ReferencePickerTest : public WindowTest {
protected:
    // "PSPSP": record i a parameter record or a spectrum whose peak is at point 10 + i.
    QString writeLog(const QString& name, const std::string& kinds) {
        const QString path = dir.filePath(name);
        std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
        std::array<std::uint8_t, spectr::kRecordSize> buf{};
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const int n = static_cast<int>(i);
            spectr::EncodeRecord(kinds[i] == 'S' ? Spectrum(n, 10 + n) : Params(n), buf);
            out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        }
        return path;
    }
    spectr::PlotAnalysis& analysis() { return form->Analysis(); }
    // The point of the reference's peak (10 + the record it came from), or 0.
    int referencePeak() {
        const auto& r = analysis().reference();
        if (!r)
            return 0;
        for (std::size_t k = 0; k < r->size(); ++k)
            if ((*r)[k] == 1000)
                return static_cast<int>(k) + 1;
        return 0;
    }
};

} // namespace

TEST_F(ReferencePickerTest, TheNearestSpectrumRecordIsTakenTheEarlierOfTwoAsNear) {
    create();
    const struct {
        const char* kinds;
        std::size_t chosen;
        std::optional<std::size_t> taken;
    } cases[] = {
        {"PSPSP", 1, 1},  // a spectrum record: itself
        {"PSPSP", 2, 1},  // a parameter record between two: the earlier
        {"PSPSP", 0, 1},  // the first record, a parameter record
        {"PSPSP", 4, 3},  // the last record, a parameter record
        {"SPPPS", 0, 0},  // the first record, a spectrum
        {"SPPPS", 4, 4},  // the last record, a spectrum
        {"SPPPPS", 3, 5}, // nearer after
        {"PPPP", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kinds) + " at " + std::to_string(c.chosen));
        analysis().clearReference();
        const QString path = writeLog(QStringLiteral("ref.vy2"), c.kinds);
        const auto error = analysis().loadReference(path, c.chosen);
        if (!c.taken) {
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(error->contains(QStringLiteral("не содержит спектра"))) << error->toStdString();
            EXPECT_FALSE(analysis().reference().has_value());
            continue;
        }
        ASSERT_FALSE(error.has_value()) << error->toStdString();
        EXPECT_EQ(analysis().referenceRecord(), c.taken);
        EXPECT_EQ(referencePeak(), 10 + static_cast<int>(*c.taken));
    }
}

// The menu: the file, then the record from the picker; the picker's choice is what is taken.
TEST_F(ReferencePickerTest, TheMenuAsksForTheFileAndThenTheRecord) {
    create();
    const QString path = writeLog(QStringLiteral("night.vy2"), "PSPSPS");
    const auto savedFile = spectr::AnalysisFileDialog;
    const auto savedPick = spectr::AnalysisPickRecord;
    spectr::AnalysisFileDialog = [&](QWidget*, const QString&, const QString&, bool save) {
        EXPECT_FALSE(save);
        return path;
    };
    std::optional<std::size_t> answer = 4;
    QString asked;
    spectr::AnalysisPickRecord = [&](QWidget*, const QString&, const QString& file) {
        asked = file;
        return answer;
    };
    analysis().action("loadReference")->trigger();
    EXPECT_EQ(asked, path);
    EXPECT_EQ(analysis().referenceRecord(), std::optional<std::size_t>(3));
    EXPECT_EQ(referencePeak(), 13);
    EXPECT_TRUE(analysis().settings().reference);
    // Cancelled: the reference stays.
    answer.reset();
    analysis().action("loadReference")->trigger();
    EXPECT_EQ(analysis().referenceRecord(), std::optional<std::size_t>(3));
    EXPECT_TRUE(boxes.empty());
    spectr::AnalysisFileDialog = savedFile;
    spectr::AnalysisPickRecord = savedPick;
}

// The picker lists the records around the chosen one with their times and kinds, fewer at the
// ends of the log, and says which spectrum record the choice takes.
TEST_F(ReferencePickerTest, ThePickerShowsTheRecordsAroundTheChoiceWithTheirTimes) {
    const QString path = writeLog(QStringLiteral("night.vy2"), "PSPSPSPSPSPSPSPSPSPS"); // 20 records
    spectr::RecordPicker picker(path, QStringLiteral("Опорная кривая"));
    ASSERT_TRUE(picker.isOpen());
    const struct {
        std::size_t chosen;
        std::size_t firstRow, rows;
        std::size_t taken;
    } cases[] = {
        {0, 0, 6, 1},     // the first record, a parameter record: five after it
        {10, 5, 11, 9},   // five either side
        {19, 14, 6, 19},  // the last record, a spectrum
        {18, 13, 7, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        picker.setIndex(c.chosen);
        const QStringList rows = picker.rows();
        ASSERT_EQ(static_cast<std::size_t>(rows.size()), c.rows);
        for (std::size_t r = 0; r < c.rows; ++r) {
            const std::size_t i = c.firstRow + r;
            const QString row = rows[static_cast<int>(r)];
            EXPECT_TRUE(row.startsWith(QString::number(i) + QStringLiteral(" · "))) << row.toStdString();
            EXPECT_TRUE(row.contains(QStringLiteral("12:00:%1").arg(i, 2, 10, QLatin1Char('0')))) << row.toStdString();
            EXPECT_TRUE(row.endsWith(i % 2 ? QStringLiteral("спектр") : QStringLiteral("параметры"))) << row.toStdString();
        }
        EXPECT_EQ(static_cast<std::size_t>(picker.chosenRow()), c.chosen - c.firstRow);
        EXPECT_EQ(picker.taken(), std::optional<std::size_t>(c.taken));
        if (c.taken != c.chosen) {
            EXPECT_TRUE(picker.takenText().contains(QStringLiteral("%1 · ").arg(c.taken))) << picker.takenText().toStdString();
        }
    }
    // A click on a row chooses that record.
    picker.setIndex(10);
    auto* list = picker.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(picker.index(), 6u);
    EXPECT_EQ(picker.taken(), std::optional<std::size_t>(5));
}

TEST_F(ReferencePickerTest, WithNoSpectrumNearThePickerOffersNothingToTake) {
    const QString path = writeLog(QStringLiteral("params.vy2"), "PPPPP");
    spectr::RecordPicker picker(path, QStringLiteral("Опорная кривая"));
    picker.setIndex(2);
    EXPECT_FALSE(picker.taken().has_value());
    EXPECT_TRUE(picker.takenText().contains(QStringLiteral("нет записи спектра")));
    const QString empty = writeLog(QStringLiteral("empty.vy2"), "");
    spectr::RecordPicker none(empty, QStringLiteral("Опорная кривая"));
    EXPECT_FALSE(none.isOpen());
    EXPECT_TRUE(none.rows().isEmpty());
}
