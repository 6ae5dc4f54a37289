#include "display/Overview.h"
#include "logfiles/LogStream.h"
#include "logfiles/LogWriter.h"
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "tests/logfiles/FifoProbe.h"
#include "tests/logfiles/FileSizeLimit.h"
#include "tests/logfiles/TempDir.h"
#include "tests/record/RecordFixtures.h"
#include "tools/vy2/Vy2.h"
#include "tests/tools/RunVy2.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QString>
#include <QXmlStreamReader>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace spectr;
using fixtures::Flat;
using fixtures::MakeRecord;
using fixtures::ParamReply;
using fixtures::SpectrumReply;
using spectr::testing::MakeFifo;
using spectr::testing::OpensFifoForReading;
using spectr::testing::TempDir;

namespace {

using Result = spectr::testing::Vy2Result;
const auto Vy2 = spectr::testing::RunVy2;

void WriteLog(const std::filesystem::path& path, const std::vector<TMeasureRecord>& records,
              const std::string& tail = {}) {
    {
        LogWriter w;
        w.Create(path);
        for (const auto& r : records) w.Append(r);
    }
    if (!tail.empty()) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << tail;
    }
}

std::string ReadText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// 2025-01-01 12:00:00.000 and 12:00:01.000 as OLE dates.
constexpr double kNoon = 45658.5;
constexpr double kNoonPlus1s = 45658.5 + 1.0 / 86400.0;

// A spectrum, two parameter records of a V01 device (20 MHz), and one of another kind.
std::vector<TMeasureRecord> Fixture() {
    std::array<std::uint16_t, 255> pts{};
    for (std::size_t k = 0; k < 255; ++k) pts[k] = static_cast<std::uint16_t>(k + 1);
    return {
        MakeRecord(kKindSpectrum, SpectrumReply(pts), kNoon, "V01"),
        MakeRecord(kKindParams,
                   ParamReply({{85, 12}, {84, 32768}, {87, 16384}, {88, 777}, {2, 4242},
                               {3, 0}, {56, 0}, {57, 100}}),
                   kNoonPlus1s, "V01"),
        // R3 = 3: MaxFreq stays that of the record before.
        MakeRecord(kKindParams, ParamReply({{87, 65535}, {3, 3}, {57, 1}}), kNoonPlus1s, "V01"),
        MakeRecord(7, {}, kNoonPlus1s, "V01"),
    };
}

} // namespace

TEST(Vy2Export, ParameterRowsCarryTheDecodedValues) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const Result r = Vy2({"export", (dir / "a.vy2").string(), "--kind", "params"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out,
              "index,time,kind,device_id,flow_m3h,amplitude,freq_percent,serial,max_freq_hz\n"
              "1,2025-01-01T12:00:01.000,1,V01,12.500,777,50.000,4242,100000.000\n"
              "2,2025-01-01T12:00:01.000,1,V01,0.000,0,199.997,0,100000.000\n");
}

TEST(Vy2Export, ClockOverrideAndDeviceTable) {
    TempDir dir;
    auto recs = Fixture();
    recs[1].SetDeviceId("V03"); // 14745600 Hz: 2 * 14745600 / 400 = 73728
    WriteLog(dir / "a.vy2", {recs[1]});
    struct Row {
        std::vector<std::string> extra;
        std::string maxFreq;
    } rows[] = {
        {{}, "73728.000"},
        {{"--clock", "20000000"}, "100000.000"},
        {{"--clock=1000"}, "5.000"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"export", (dir / "a.vy2").string(), "--kind", "params"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const Result r = Vy2(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(Lines(r.out).at(1).substr(Lines(r.out).at(1).rfind(',') + 1), row.maxFreq);
    }
}

TEST(Vy2Export, SpectrumRowsHoldTheirPointsAndOtherKindsOnlyTheirHeader) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const auto out = dir / "all.csv";
    const Result r = Vy2({"export", (dir / "a.vy2").string(), "-o", out.string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(ReadText(out));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 90),
              "index,time,kind,device_id,flow_m3h,amplitude,freq_percent,serial,max_freq_hz,p1,p2,"
              "p3,p4,p");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 5), ",p255");
    std::string spectrum = "0,2025-01-01T12:00:00.000,3,V01,,,,,";
    for (int k = 1; k <= 255; ++k) spectrum += "," + std::to_string(k);
    EXPECT_EQ(lines[1], spectrum);
    EXPECT_EQ(lines[4], "3,2025-01-01T12:00:01.000,7,V01,,,,," + std::string(255, ','));
}

TEST(Vy2Export, JsonIsValidAndTyped) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const Result r = Vy2({"export", (dir / "a.vy2").string(), "--format", "json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray rows = doc.array();
    ASSERT_EQ(rows.size(), 4);
    const QJsonObject spectrum = rows[0].toObject();
    EXPECT_EQ(spectrum["time"].toString(), "2025-01-01T12:00:00.000");
    EXPECT_EQ(spectrum["points"].toArray().size(), 255);
    EXPECT_EQ(spectrum["points"].toArray()[254].toInt(), 255);
    const QJsonObject params = rows[1].toObject();
    EXPECT_EQ(params["kind"].toInt(), 1);
    EXPECT_EQ(params["device_id"].toString(), "V01");
    EXPECT_DOUBLE_EQ(params["flow_m3h"].toDouble(), 12.5);
    EXPECT_EQ(params["serial"].toInt(), 4242);
    EXPECT_DOUBLE_EQ(params["max_freq_hz"].toDouble(), 100000.0);
    EXPECT_FALSE(rows[3].toObject().contains("points"));

    const Result empty = Vy2({"export", (dir / "a.vy2").string(), "--format", "json", "--kind",
                              "spectrum", "--clock", "5"});
    ASSERT_EQ(empty.rc, 0);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(empty.out)).array().size(), 1);
}

TEST(Vy2Export, DeviceIdsAreDecodedAndMadeSafeForSpreadsheets) {
    TempDir dir;
    struct Row {
        std::string id;   // Windows-1251 bytes
        std::string csv;  // the field as written
        std::string json; // the JSON string's value
    } rows[] = {
        {"\xC2\xDB\xD1\xCA", "ВЫСК", "ВЫСК"},
        {"a,b\"c", "\"a,b\"\"c\"", "a,b\"c"},
        {"=1+1", "'=1+1", "=1+1"},
        // Control bytes are written as \xNN in CSV (see DeviceIdsCannotWriteTerminalEscapes).
        {std::string("V01\0", 4), "V01\\x00", std::string("V01\0", 4)},
    };
    for (const auto& row : rows) {
        const auto path = dir / "id.vy2";
        WriteLog(path, {MakeRecord(7, {}, kNoon, row.id)});
        const Result csv = Vy2({"export", path.string()});
        ASSERT_EQ(csv.rc, 0);
        EXPECT_EQ(Lines(csv.out).at(1), "0,2025-01-01T12:00:00.000,7," + row.csv + ",,,,," +
                                            std::string(255, ','));
        const Result json = Vy2({"export", path.string(), "--format", "json"});
        ASSERT_EQ(json.rc, 0);
        const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out));
        EXPECT_EQ(doc.array()[0].toObject()["device_id"].toString().toStdString(), row.json);
    }
}

TEST(Vy2Info, CountsKindsTimesIdsAndProblems) {
    TempDir dir;
    auto recs = Fixture();
    recs[2].DataLen = 700; // a foreign file
    recs[3].SetDeviceId("V02");
    WriteLog(dir / "a.vy2", recs, std::string(100, '\0'));
    const Result r = Vy2({"info", (dir / "a.vy2").string()});
    EXPECT_EQ(r.rc, vy2::kExitPartial);
    EXPECT_NE(r.err.find("100 bytes"), std::string::npos) << r.err;
    const auto lines = Lines(r.out);
    const std::vector<std::string> expected = {
        "file: " + (dir / "a.vy2").string(),
        "size: 3620 bytes",
        "records: 4 (spectrum 1, parameters 2, other 1)",
        "time span: 2025-01-01T12:00:00.000 .. 2025-01-01T12:00:01.000 (1.000 s)",
        "device IDs: \"V01\" x3, \"V02\" x1",
        "problems:",
        "  partial record at the end: 100 bytes ignored",
        "  kind other than 1 and 3: 1 records (first: index 3)",
        "  DataLen above 606 (read as 606): 1 records (first: index 2)",
    };
    EXPECT_EQ(lines, expected);

    WriteLog(dir / "b.vy2", {Fixture()[0]});
    const Result clean = Vy2({"info", (dir / "b.vy2").string()});
    EXPECT_EQ(clean.rc, 0);
    EXPECT_EQ(Lines(clean.out).back(), "problems: none");
}

TEST(Vy2Plot, TinyPictureMatchesPixelByPixel) {
    // 160 x 41 client area, full view, monitoring: PlotLeft 137 + 4 = 141,
    // PlotWidth 160 - 137 - 8 = 15, PlotBottom 41 - 4 = 37, PlotHeight 41 - 29 - 8 = 4.
    // All points equal: from (141, 37) up to (141, 33) (point 1: 15/255 rounds to 0), then
    // along y = 33 to point 255 at x = 141 + 15 = 156. As with LineTo, a line covers its start
    // but not its end, so the curve's very last point (156, 33) stays the face colour.
    TempDir dir;
    WriteLog(dir / "a.vy2", {MakeRecord(kKindSpectrum, SpectrumReply(Flat(7)))});
    const auto png = dir / "p.png";
    const Result r = Vy2({"plot", (dir / "a.vy2").string(), "--record", "0", "--size", "160x41",
                          "-o", png.string()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::set<std::pair<int, int>> blue;
    for (int y = 33; y <= 37; ++y) blue.insert({141, y});
    for (int x = 141; x < 156; ++x) blue.insert({x, 33});

    const QImage image(QString::fromStdString(png.string()));
    ASSERT_EQ(image.width(), 160);
    ASSERT_EQ(image.height(), 41);
    int mismatches = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 160; ++x) {
            const QRgb want = blue.count({x, y}) ? qRgb(0, 0, 255) : qRgb(240, 240, 240);
            if ((image.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF) && mismatches++ < 10)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                              << image.pixel(x, y);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(Vy2Plot, RecordsWithoutACurveAndBadRequests) {
    TempDir dir;
    auto recs = Fixture();
    recs.push_back(MakeRecord(kKindSpectrum, SpectrumReply(Flat(0)))); // index 4: all zero
    WriteLog(dir / "a.vy2", recs);
    const std::string file = (dir / "a.vy2").string();
    const std::string png = (dir / "p.png").string();

    const Result blank = Vy2({"plot", file, "--record", "4", "--size", "20x20", "-o", png});
    EXPECT_EQ(blank.rc, 0);
    EXPECT_NE(blank.err.find("nothing to draw"), std::string::npos) << blank.err;
    const QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, 0xF0F0F0u);

    struct Row {
        const char* name;
        std::vector<std::string> args;
        int rc;
        const char* message;
    } rows[] = {
        {"beyond the last", {"plot", file, "--record", "5", "-o", png}, 1, "does not exist"},
        {"negative record", {"plot", file, "--record", "-1", "-o", png}, 2, "--record"},
        {"no record", {"plot", file, "-o", png}, 2, "--record N is required"},
        {"no output", {"plot", file, "--record", "0"}, 2, "-o OUT.png"},
        {"bad size", {"plot", file, "--record", "0", "--size", "0x10", "-o", png}, 2, "--size"},
        {"huge size", {"plot", file, "--record", "0", "--size", "99999x10", "-o", png}, 2,
         "--size"},
        {"unwritable", {"plot", file, "--record", "0", "-o", file + "/x.png"}, 1,
         "cannot write"},
        {"onto the log itself", {"plot", file, "--record", "0", "-o", file}, 1, "refusing"},
    };
    for (const auto& row : rows) {
        const Result r = Vy2(row.args);
        EXPECT_EQ(r.rc, row.rc) << row.name;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": " << r.err;
    }
}

TEST(Vy2, CommandLineErrorsAndHelp) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const std::string file = (dir / "a.vy2").string();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int rc;
        const char* inErr;
    } rows[] = {
        {"no command", {}, 2, "no command given"},
        {"unknown command", {"show", file}, 2, "unknown command"},
        {"unknown option", {"info", file, "--fast"}, 2, "unknown option --fast"},
        {"missing file argument", {"info"}, 2, "no FILE"},
        // Several files are one log where a command reads logs; a baseline is made of one.
        {"two files", {"baseline", "create", file, file}, 2, "unexpected argument"},
        {"bad format", {"export", file, "--format", "xml"}, 2, "csv or json"},
        {"bad kind", {"export", file, "--kind", "both"}, 2, "spectrum, params or all"},
        {"bad clock", {"export", file, "--clock", "12MHz"}, 2, "--clock"},
        {"zero clock", {"export", file, "--clock", "0"}, 2, "--clock"},
        {"option without value", {"export", file, "--format"}, 2, "needs a value"},
        {"missing file", {"info", (dir / "none.vy2").string()}, 1, "cannot open"},
        {"directory", {"info", dir.path().string()}, 1, "cannot open"},
        {"unwritable output", {"export", file, "-o", (dir / "no" / "x.csv").string()}, 1,
         "cannot create"},
        {"onto the log itself", {"export", file, "-o", (dir / "." / "a.vy2").string()}, 1,
         "refusing"},
    };
    for (const auto& row : rows) {
        const Result r = Vy2(row.args);
        EXPECT_EQ(r.rc, row.rc) << row.name;
        EXPECT_NE(r.err.find(row.inErr), std::string::npos) << row.name << ": " << r.err;
        if (r.rc == 2) {
            // One line that says what is wrong, one that says where the help is; no help text.
            const auto lines = Lines(r.err);
            ASSERT_EQ(lines.size(), 2u) << row.name << ": " << r.err;
            EXPECT_EQ(lines[0].rfind("vy2: ", 0), 0u) << r.err;
            const std::string command = row.args.empty() || row.args[0] == "show" ? "" : row.args[0] + " ";
            EXPECT_EQ(lines[1], "Try 'vy2 " + command + "--help' for more information.") << row.name;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(file), 4 * 880u); // the log is still whole

    const std::pair<std::vector<std::string>, const char*> helps[] = {
        {{"--help"}, "Usage:"},
        {{"info", "--help"}, "Usage: vy2 info FILE"},
        {{"export", "-h"}, "Usage: vy2 export FILE"},
        {{"plot", "--help"}, "Usage: vy2 plot FILE --record N"},
        {{"record", "--help"}, "Usage: vy2 record --port N"},
    };
    for (const auto& [args, text] : helps) {
        const Result r = Vy2(args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    }
}

TEST(Vy2Plot, AnalysisPictureWithAxesPeaksCaptionAndAReference) {
    TempDir dir;
    auto recs = Fixture();
    // Record 4: a spectrum after the parameters, so the axis is in Hz; one peak at point 100.
    std::array<std::uint16_t, 255> pts{};
    for (std::size_t k = 0; k < 255; ++k) pts[k] = k == 99 ? 400 : 20;
    recs.push_back(MakeRecord(kKindSpectrum, SpectrumReply(pts), kNoonPlus1s, "V01"));
    WriteLog(dir / "a.vy2", recs);
    const std::string file = (dir / "a.vy2").string();
    const std::string png = (dir / "p.png").string();

    const Result r = Vy2({"plot", file, "--record", "4", "--size", "640x400", "--reference", file + ":0", "-o", png});
    ASSERT_EQ(r.rc, 0) << r.err;
    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(640, 400));
    std::set<QRgb> colours;
    int withGrey = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y) & 0xFFFFFF);
            withGrey += (image.pixel(x, y) & 0xFFFFFF) == 0x969696;
        }
    EXPECT_TRUE(colours.count(0x0000FF)) << "the curve";
    EXPECT_TRUE(colours.count(0x969696)) << "the reference in grey";
    EXPECT_TRUE(colours.count(0xC800A0)) << "the peak mark";
    EXPECT_TRUE(colours.count(0xE1E1E1)) << "the grid";
    EXPECT_TRUE(colours.count(0x000000)) << "axes and caption";

    // --analysis alone; the same picture without the grey.
    std::filesystem::remove(png);
    ASSERT_EQ(Vy2({"plot", file, "--record", "4", "--analysis", "-o", png}).rc, 0);
    const QImage plain(QString::fromStdString(png));
    ASSERT_EQ(plain.size(), QSize(464, 381));
    int grey = 0; // text edges may have the odd grey pixel; a grey trace has hundreds
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) grey += (plain.pixel(x, y) & 0xFFFFFF) == 0x969696;
    EXPECT_LT(grey, 50);
    EXPECT_GT(withGrey, 300);

    struct Row {
        const char* name;
        std::string ref;
        int rc;
        const char* message;
    } rows[] = {
        {"no record", file, 2, "FILE:RECORD"},
        {"bad record", file + ":x", 2, "FILE:RECORD"},
        {"missing", file + ":9", 1, "does not exist"},
        {"parameters", file + ":1", 1, "not a spectrum"},
        {"no file", (dir / "none.vy2").string() + ":0", 1, ""},
    };
    for (const auto& row : rows) {
        std::filesystem::remove(png);
        const Result e = Vy2({"plot", file, "--record", "4", "--reference", row.ref, "-o", png});
        EXPECT_EQ(e.rc, row.rc) << row.name << ": " << e.err;
        EXPECT_NE(e.err.find(row.message), std::string::npos) << row.name << ": " << e.err;
    }
}

// A reference higher than the record drawn: the amplitude axis holds it, its peak under the
// plot's frame instead of cut by it.
TEST(Vy2Plot, TheScaleHoldsAReferenceHigherThanTheRecord) {
    TempDir dir;
    std::array<std::uint16_t, 255> high{}, low{};
    for (std::size_t k = 0; k < 255; ++k) {
        high[k] = k == 49 ? 800 : 20;
        low[k] = k == 99 ? 400 : 20;
    }
    WriteLog(dir / "a.vy2", {MakeRecord(kKindSpectrum, SpectrumReply(high), kNoon, "V01"),
                             MakeRecord(kKindSpectrum, SpectrumReply(low), kNoonPlus1s, "V01")});
    const std::string file = (dir / "a.vy2").string();
    const std::string png = (dir / "p.png").string();
    const Result r = Vy2({"plot", file, "--record", "1", "--reference", file + ":0", "-o", png});
    ASSERT_EQ(r.rc, 0) << r.err;
    const QImage image = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    // The frame's top line: the first row that is black for most of the width.
    int frameTop = -1;
    for (int y = 0; y < image.height() && frameTop < 0; ++y) {
        int black = 0;
        for (int x = 0; x < image.width(); ++x) black += (image.pixel(x, y) & 0xFFFFFF) == 0;
        if (black > image.width() / 2) frameTop = y;
    }
    ASSERT_GT(frameTop, 0);
    const auto greyIn = [&](int y0, int rows) {
        int n = 0;
        for (int y = y0; y < y0 + rows; ++y)
            for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == 0x969696;
        return n;
    };
    EXPECT_EQ(greyIn(frameTop + 1, 1), 0) << "a reference cut by the frame runs through the row under it";
    EXPECT_GT(greyIn(frameTop + 2, 4), 0) << "its peak just under the frame";
}

// The parameters at record N, found backwards, are those the window shows after stepping from
// the first record to N: the texts of the last parameter record up to N, the MaxFreq carried
// through records that keep it (R3 of 3 or more). The oracle is that forward pass.
TEST(Vy2Plot, ParametersAtARecordAreThoseOfTheForwardPass) {
    TempDir dir;
    std::vector<TMeasureRecord> recs;
    auto spectrum = [&] { recs.push_back(MakeRecord(kKindSpectrum, SpectrumReply(Flat(50)), kNoon, "V01")); };
    auto params = [&](std::uint16_t r3, std::uint16_t flow, const char* id) {
        recs.push_back(MakeRecord(kKindParams,
                                  ParamReply({{3, r3}, {56, 1}, {57, 100}, {58, 40}, {85, flow}, {88, flow}, {2, 7}}),
                                  kNoon, id));
    };
    for (int i = 0; i < 3; ++i) spectrum();     // 0..2: no parameter record yet
    params(3, 1, "V01");                        // 3: keeps a MaxFreq there is none of: 0
    spectrum();                                 // 4
    params(0, 2, "V01");                        // 5: MaxFreq from R57, 20 MHz
    for (int i = 0; i < 600; ++i) spectrum();   // 6..605: longer than the first blocks back
    params(1, 3, "V03");                        // 606: MaxFreq from R58, the V03's clock
    for (int i = 0; i < 700; ++i) {             // 607..2006: keep 606's MaxFreq, new texts
        params(5, static_cast<std::uint16_t>(10 + i % 50), "V01");
        if (i % 3 == 0) recs.push_back(MakeRecord(7, {}, kNoon, "V01")); // a foreign kind
    }
    params(2, 4, "V01");                        // the last parameter record sets MaxFreq again
    spectrum();
    WriteLog(dir / "p.vy2", recs);
    const std::string path = (dir / "p.vy2").string();

    // The forward pass, as the window steps through the file.
    std::vector<DecodedParams> expected;
    DecodedParams p;
    for (const TMeasureRecord& r : recs) {
        if (r.Kind == kKindParams) {
            const auto dev = LookupDevice(r.DeviceIdBytes());
            p = DecodeParams(std::span<const std::uint8_t>(r.Data.data(), r.DataLen),
                             dev ? dev->ClockFreq : kDefaultClockFreq, p.MaxFreq, ",");
        }
        expected.push_back(p);
    }

    LogStream log;
    ASSERT_TRUE(log.Open(path));
    std::vector<std::uint64_t> table{0, 2, 3, 4, 5, 6, 300, 605, 606, 607, 608, 700, 1500};
    for (std::uint64_t n = 9; n < recs.size(); n += 37) table.push_back(n);
    table.push_back(recs.size() - 2);
    table.push_back(recs.size() - 1);
    for (const std::uint64_t n : table) {
        const DecodedParams got = vy2::ParamsAtRecord(log, path, n);
        const DecodedParams& want = expected[n];
        EXPECT_EQ(got.MaxFreq, want.MaxFreq) << "record " << n;
        EXPECT_EQ(got.FlowText, want.FlowText) << "record " << n;
        EXPECT_EQ(got.AmplitudeText, want.AmplitudeText) << "record " << n;
        EXPECT_EQ(got.FreqPercentText, want.FreqPercentText) << "record " << n;
        EXPECT_EQ(got.SerialText, want.SerialText) << "record " << n;
    }
    // The fixture covers what it means to: nothing before the first, a kept 0, both registers.
    EXPECT_EQ(expected[2].FlowText, ""); // no parameter record yet: empty texts
    EXPECT_EQ(expected[3].MaxFreq, 0.0);
    EXPECT_GT(expected[5].MaxFreq, 0.0);
    EXPECT_NE(expected[606].MaxFreq, expected[5].MaxFreq);
    EXPECT_EQ(expected[1500].MaxFreq, expected[606].MaxFreq);
    EXPECT_NE(expected[1500].FlowText, expected[606].FlowText);

    // Through the command: the analysis picture of a record deep in the kept stretch.
    const std::string png = (dir / "a.png").string();
    const Result r = Vy2({"plot", path, "--record", "1500", "--analysis", "-o", png});
    EXPECT_EQ(r.rc, 0) << r.err;
}

TEST(Vy2, EmptyLogHoldsNoRecords) {
    // A recording stopped before the first reply leaves a file of length 0: a valid log.
    TempDir dir;
    WriteLog(dir / "empty.vy2", {});
    const std::string file = (dir / "empty.vy2").string();

    const Result info = Vy2({"info", file});
    EXPECT_EQ(info.rc, vy2::kExitOk) << info.err;
    EXPECT_EQ(info.err, "");
    const std::vector<std::string> expected = {
        "file: " + file,
        "size: 0 bytes",
        "records: 0 (spectrum 0, parameters 0, other 0)",
        "time span: none (no record carries a valid date)",
        "device IDs: none",
        "problems: none",
    };
    EXPECT_EQ(Lines(info.out), expected);

    const Result csv = Vy2({"export", file, "--kind", "params"});
    EXPECT_EQ(csv.rc, vy2::kExitOk) << csv.err;
    EXPECT_EQ(csv.out,
              "index,time,kind,device_id,flow_m3h,amplitude,freq_percent,serial,max_freq_hz\n");
    const Result json = Vy2({"export", file, "--format", "json"});
    EXPECT_EQ(json.rc, vy2::kExitOk) << json.err;
    EXPECT_EQ(json.out, "[]\n");

    const Result plot = Vy2({"plot", file, "--record", "0", "-o", (dir / "p.png").string()});
    EXPECT_EQ(plot.rc, vy2::kExitFailed);
    EXPECT_NE(plot.err.find("record 0 does not exist: " + file + " has no records"),
              std::string::npos)
        << plot.err;

    // Less than one record: no records, and the partial piece is reported.
    WriteLog(dir / "short.vy2", {}, std::string(100, 'x'));
    const Result shortInfo = Vy2({"info", (dir / "short.vy2").string()});
    EXPECT_EQ(shortInfo.rc, vy2::kExitPartial) << shortInfo.err;
    EXPECT_EQ(Lines(shortInfo.out).at(2), "records: 0 (spectrum 0, parameters 0, other 0)");
    EXPECT_NE(shortInfo.out.find("partial record at the end: 100 bytes ignored"),
              std::string::npos);
}

TEST(Vy2, FifosDevicesAndDirectoriesAreRefusedWithoutOpening) {
    // A FIFO opened for reading waits for a writer for good; a device may never end.
    TempDir dir;
    const auto fifo = dir / "pipe.vy2";
    ASSERT_TRUE(MakeFifo(fifo));
    const std::string png = (dir / "p.png").string();
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"export"}, {"export", "--format", "json"}, {"plot", "--record", "0", "-o", png}};
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        args.insert(args.begin() + 1, fifo.string());
        Result r{};
        EXPECT_FALSE(OpensFifoForReading(fifo, [&] { r = Vy2(args); })) << command[0];
        EXPECT_EQ(r.rc, vy2::kExitFailed) << command[0];
        EXPECT_NE(r.err.find("cannot open " + fifo.string() + ": not a regular file (a FIFO)"),
                  std::string::npos)
            << r.err;
    }
    const std::pair<std::string, std::string> others[] = {
        {"/dev/null", "(a character device)"},
        {"/dev/zero", "(a character device)"},
        {dir.path().string(), "(a directory)"},
    };
    for (const auto& [path, kind] : others) {
        const Result r = Vy2({"info", path});
        EXPECT_EQ(r.rc, vy2::kExitFailed) << path;
        EXPECT_NE(r.err.find("not a regular file " + kind), std::string::npos) << r.err;
    }
}

// Every output of vy2 is a regular file: a FIFO (which would hold vy2 until something reads
// it), a device or a directory named by -o is refused with the reason, nothing is written into
// it, and it is left as it was.
TEST(Vy2, OutputsThatAreNoRegularFileAreRefused) {
    TempDir dir;
    const std::string log = (dir / "a.vy2").string();
    WriteLog(log, Fixture());
    const auto fifo = dir / "pipe.png";
    ASSERT_TRUE(MakeFifo(fifo));
    std::filesystem::create_directory(dir / "folder.png");
    std::filesystem::create_symlink("/dev/full", dir / "full.png");
    const std::pair<std::filesystem::path, std::string> outputs[] = {
        {fifo, "not a regular file (a FIFO)"},
        {dir / "folder.png", std::make_error_code(std::errc::is_a_directory).message()},
        {dir / "full.png", "not a regular file (a character device)"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"plot", log, "--record", "0"}, {"plot", log, "--record", "0", "--analysis"},
        {"spectrogram", log}, {"trend", log}, {"export", log}};
    for (const auto& [output, reason] : outputs) {
        for (auto args : commands) {
            SCOPED_TRACE(args[0] + " -o " + output.string());
            args.insert(args.end(), {"-o", output.string()});
            Result r{};
            EXPECT_EQ(spectr::testing::BytesWrittenToFifo(fifo, [&] { r = Vy2(args); }), 0u);
            EXPECT_EQ(r.rc, vy2::kExitFailed) << r.err;
            EXPECT_NE(r.err.find(output.string() + ": " + reason), std::string::npos) << r.err;
        }
    }
    // A recording into any of them does not start.
    for (const auto& [output, reason] : outputs) {
        Result r{};
        const std::string out = output.string(); // a plain variable for the lambda (clang 14)
        EXPECT_EQ(spectr::testing::BytesWrittenToFifo(fifo, [&] { r = Vy2({"record", "--port", "203", "-o", out}); }), 0u);
        EXPECT_EQ(r.rc, vy2::kExitFailed) << r.err;
        EXPECT_NE(r.err.find("cannot create " + output.string() + ": " + reason), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.png"));
}

// A picture or an export that does not fit on the disk fails: exit code 1 with the reason, and
// no empty or cut picture is left behind.
TEST(Vy2, OutputsThatDoNotFitFailAndLeaveNoPicture) {
    TempDir dir;
    const std::string log = (dir / "a.vy2").string();
    WriteLog(log, Fixture());
    const std::vector<std::vector<std::string>> commands = {
        {"plot", log, "--record", "0"}, {"plot", log, "--record", "0", "--analysis"},
        {"spectrogram", log}, {"trend", log}, {"export", log}};
    for (auto args : commands) {
        SCOPED_TRACE(args[0]);
        const auto out = dir / (args[0] == "export" ? "out.csv" : "out.png");
        args.insert(args.end(), {"-o", out.string()});
        Result r{};
        {
            spectr::testing::FileSizeLimit full(200); // the log was written before
            ASSERT_TRUE(full.ok());
            r = Vy2(args);
        }
        EXPECT_EQ(r.rc, vy2::kExitFailed) << r.err;
        EXPECT_NE(r.err.find("cannot write " + out.string() + ": " +
                             std::make_error_code(std::errc::file_too_large).message()),
                  std::string::npos)
            << r.err;
        if (args[0] != "export") {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        std::filesystem::remove(out);
        EXPECT_EQ(Vy2(args).rc, vy2::kExitOk) << "with room the same command works";
    }
}

TEST(Vy2, DeviceIdsCannotWriteTerminalEscapes) {
    // A crafted log's device ID reaches the terminal through info and CSV: every control byte
    // comes out as \xNN, so no escape sequence is written, and a backslash is doubled so that
    // the text still tells the bytes apart.
    TempDir dir;
    struct Row {
        std::string id;   // Windows-1251 bytes in the record
        std::string info; // as info shows it, between its quotes
        std::string csv;  // the CSV field
    } rows[] = {
        {"\x1B]0;owned\x07\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"V01\r\n", "V01\\x0D\\x0A", "V01\\x0D\\x0A"},
        {"a\x7F" "b\x98" "c", "a\\x7Fb\\x98c", "a\\x7Fb\\x98c"},  // DEL; 0x98 decodes to a C1 control
        {"C:\\x1B", "C:\\\\x1B", "C:\\\\x1B"},                   // a real backslash, not an escape
        {"say \"hi\"", "say \\\"hi\\\"", "\"say \"\"hi\"\"\""},
        {"\xC2\xDB\xD1\xCA", "ВЫСК", "ВЫСК"},
    };
    for (const auto& row : rows) {
        const auto path = dir / "id.vy2";
        WriteLog(path, {MakeRecord(kKindParams, ParamReply({}), kNoon, row.id)});
        const Result info = Vy2({"info", path.string()});
        ASSERT_EQ(info.rc, 0) << info.err;
        EXPECT_EQ(Lines(info.out).at(4), "device IDs: \"" + row.info + "\" x1");
        const Result csv = Vy2({"export", path.string(), "--kind", "params"});
        ASSERT_EQ(csv.rc, 0) << csv.err;
        EXPECT_EQ(Lines(csv.out).at(1),
                  "0,2025-01-01T12:00:00.000,1," + row.csv + ",0.000,0,0.000,0,0.000");
        for (const std::string* text : {&info.out, &csv.out})
            for (char ch : *text) {
                const auto b = static_cast<unsigned char>(ch);
                ASSERT_FALSE((b < 0x20 && ch != '\n') || b == 0x7F) << row.info;
            }
        // The C1 control U+0098 (C2 98 in UTF-8) must not appear either.
        EXPECT_EQ(info.out.find("\xC2\x98"), std::string::npos);
        EXPECT_EQ(csv.out.find("\xC2\x98"), std::string::npos);
    }
}

TEST(Vy2Plot, ARecordThatIsNoSpectrumDrawsTheNearestSpectrumBeforeIt) {
    // A recording alternates spectrum and parameter records; the window shows, at a parameter
    // record, the spectrum before it. vy2 draws that one and says so.
    TempDir dir;
    auto recs = Fixture(); // 0 spectrum, 1 and 2 parameters, 3 kind 7
    recs.push_back(MakeRecord(kKindSpectrum, SpectrumReply(Flat(9)), kNoon)); // 4
    recs.push_back(MakeRecord(kKindParams, ParamReply({}), kNoon));           // 5
    WriteLog(dir / "a.vy2", recs);
    const std::string file = (dir / "a.vy2").string();
    auto plot = [&](int record, const std::string& name) {
        return Vy2({"plot", file, "--record", std::to_string(record), "--size", "60x50", "-o",
                    (dir / name).string()});
    };
    ASSERT_EQ(plot(0, "r0.png").rc, 0);
    ASSERT_EQ(plot(4, "r4.png").rc, 0);
    struct Row {
        int asked, drawn, kind;
    } rows[] = {{1, 0, 1}, {2, 0, 1}, {3, 4, 7}, {5, 4, 1}};
    for (const auto& row : rows) {
        const Result r = plot(row.asked, "x.png");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "vy2: note: record " + std::to_string(row.asked) +
                             " is not a spectrum record (kind " + std::to_string(row.kind) +
                             "); drawing the nearest spectrum record, " +
                             std::to_string(row.drawn) + "\n");
        EXPECT_EQ(ReadText(dir / "x.png"), ReadText(dir / ("r" + std::to_string(row.drawn) + ".png")))
            << row.asked;
    }

    WriteLog(dir / "params.vy2", {recs[1], recs[2]});
    const Result none = Vy2({"plot", (dir / "params.vy2").string(), "--record", "1", "-o",
                             (dir / "n.png").string()});
    EXPECT_EQ(none.rc, vy2::kExitFailed);
    EXPECT_NE(none.err.find("holds no spectrum record"), std::string::npos) << none.err;
}

TEST(Vy2Export, StreamsRecordsAcrossReadBuffers) {
    // More records than one read holds, and a partial tail: every record once, in order.
    TempDir dir;
    std::vector<TMeasureRecord> recs;
    const std::size_t count = 2 * 512 + 7;
    for (std::size_t i = 0; i < count; ++i)
        recs.push_back(MakeRecord(i % 2 ? kKindParams : kKindSpectrum,
                                  i % 2 ? ParamReply({{2, static_cast<std::uint16_t>(i)}})
                                        : SpectrumReply(Flat(static_cast<std::uint16_t>(i))),
                                  kNoon, "V03"));
    WriteLog(dir / "a.vy2", recs, std::string(879, '\1'));
    const Result r = Vy2({"export", (dir / "a.vy2").string(), "--kind", "params"});
    EXPECT_EQ(r.rc, vy2::kExitPartial);
    EXPECT_NE(r.err.find("879 bytes at the end ignored (1031 whole records read)"),
              std::string::npos)
        << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1 + count / 2);
    for (std::size_t row = 1; row < lines.size(); ++row) {
        const std::size_t i = 2 * row - 1;
        const std::string want = std::to_string(i) + ",";
        ASSERT_EQ(lines[row].substr(0, want.size()), want);
        // The serial number (register 2) carries the index.
        const auto serial = lines[row].substr(0, lines[row].rfind(','));
        ASSERT_EQ(serial.substr(serial.rfind(',') + 1), std::to_string(i));
    }
    const Result info = Vy2({"info", (dir / "a.vy2").string()});
    EXPECT_EQ(Lines(info.out).at(2), "records: 1031 (spectrum 516, parameters 515, other 0)");
}

// Every bad value of `vy2 record` is a usage error (exit 2) that names the option, before a
// file is created or the bus is touched.
TEST(Vy2Record, BadCommandLinesAreUsageErrorsAndCreateNothing) {
    TempDir dir;
    const std::string out = (dir / "night.vy2").string();
    struct Row {
        std::vector<std::string> args;
        const char* inErr;
    } rows[] = {
        {{"record", "-o", out}, "--port N is required"},
        {{"record", "--port", "203"}, "-o FILE.vy2 is required"},
        {{"record", "--port", "0", "-o", out}, "--port must be a port number from 1 to 255"},
        {{"record", "--port", "256", "-o", out}, "--port"},
        {{"record", "--port", "COM3", "-o", out}, "--port"},
        {{"record", "--port", "203", "--baud", "1199", "-o", out}, "--baud must be a baud rate from 1200 to 4000000"},
        {{"record", "--port", "203", "--baud", "4000001", "-o", out}, "--baud"},
        {{"record", "--port", "203", "--parity", "8X1", "-o", out}, "--parity must be 8N1, 8E1, 8O1 or 8N2"},
        {{"record", "--port", "203", "--agent-timeout", "0", "-o", out}, "--agent-timeout must be a time-out in ms"},
        {{"record", "--port", "203", "--address", "0", "-o", out}, "--address"},
        {{"record", "--port", "203", "-o", out, "--rotate-size", "0"}, "--rotate-size must be megabytes"},
        {{"record", "--port", "203", "-o", out, "--rotate-size", "10k"}, "--rotate-size"},
        {{"record", "--port", "203", "-o", out, "--rotate-time", "1d"}, "--rotate-time must be a duration"},
        {{"record", "--port", "203", "-o", out, "--duration", "-5"}, "--duration must be a duration"},
        {{"record", "--port", "203", "-o", out, "--duration", "597h"}, "--duration"},
        {{"record", "--port", "203", "-o", out, "--duration"}, "needs a value"},
        {{"record", "--port", "203", "-o", out, "--interval", "5"}, "unknown option --interval"},
        {{"record", "--port", "203", "-o", out, "extra"}, "unexpected argument extra"},
    };
    for (const auto& row : rows) {
        const Result r = Vy2(row.args);
        EXPECT_EQ(r.rc, 2) << row.inErr;
        EXPECT_NE(r.err.find(row.inErr), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try 'vy2 record --help'"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

namespace {

// n spectrum records one second apart from noon, each with a steady line low down (points
// 21..30 at 1000) and record `event` with a stronger one high up (points 181..220 at 4000); a
// parameter record of a V01 device half a second after each spectrum.
void WriteEventLog(const std::filesystem::path& path, int n, int event) {
    std::vector<TMeasureRecord> records;
    for (int i = 0; i < n; ++i) {
        auto pts = Flat(10);
        for (std::size_t k = 20; k < 30; ++k) pts[k] = 1000;
        if (i == event)
            for (std::size_t k = 180; k < 220; ++k) pts[k] = 4000;
        const double t = kNoon + i / 86400.0;
        records.push_back(MakeRecord(kKindSpectrum, SpectrumReply(pts), t, "V01"));
        records.push_back(MakeRecord(kKindParams, ParamReply({{85, static_cast<std::uint16_t>(10 + i % 3)}, {57, 100}}),
                                     t + 0.5 / 86400.0, "V01"));
    }
    WriteLog(path, records);
}

// The x of every pixel in the top third (the high points) that is the yellow end of the
// colour map.
std::set<int> YellowColumns(const QImage& image) {
    std::set<int> xs;
    for (int y = 0; y < image.height() / 3; ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() < 80) xs.insert(x);
        }
    return xs;
}

} // namespace

TEST(Vy2Overview, SpectrogramShowsTheEventColumnOfTheRangeAsked) {
    TempDir dir;
    const std::string file = (dir / "night.vy2").string();
    WriteEventLog(file, 2000, 1000); // the event at 12:16:40, 1000 s from the start
    const auto png = (dir / "s.png").string();
    struct Row {
        const char* name;
        std::vector<std::string> range;
        int minWidth, maxWidth; // of the run of yellow columns; 0: no yellow at all
        double from, to;        // where the run lies, as fractions of the picture's width
    } rows[] = {
        // 4000 records over some 900 columns: the one event record keeps its column's maximum.
        {"whole log", {}, 1, 3, 0.45, 0.60},
        {"from after the event (date and time)", {"--from", "2025-01-01T12:16:41"}, 0, 0, 0, 0},
        {"to before the event (seconds)", {"--to", "999.5"}, 0, 0, 0, 0},
        // Records 998..1002 with their parameter records: ten records, each a tenth of the
        // width; the event is the fifth, and the parameter record after it shows it as well.
        {"around the event", {"--from", "998", "--to", "2025-01-01 12:16:42.500"}, 150, 220, 0.35, 0.7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"spectrogram", file, "-o", png, "--size", "1000x300"};
        args.insert(args.end(), row.range.begin(), row.range.end());
        const Result r = Vy2(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        const QImage image(QString::fromStdString(png));
        ASSERT_EQ(image.size(), QSize(1000, 300));
        const std::set<int> yellow = YellowColumns(image);
        if (row.maxWidth == 0) {
            EXPECT_TRUE(yellow.empty()) << *yellow.begin();
            continue;
        }
        ASSERT_FALSE(yellow.empty());
        const int width = *yellow.rbegin() - *yellow.begin() + 1;
        EXPECT_GE(width, row.minWidth);
        EXPECT_LE(width, row.maxWidth);
        EXPECT_EQ(static_cast<int>(yellow.size()), width) << "one run";
        EXPECT_GE(*yellow.begin(), row.from * 1000);
        EXPECT_LE(*yellow.rbegin(), row.to * 1000);
    }
}

// A log paused every so often (a week's log with a pause every 15 minutes, in small): the pauses
// are marked in a thin strip under the spectrogram, none over its data.
TEST(Vy2Overview, GapsAreMarkedInAStripUnderTheSpectrogram) {
    TempDir dir;
    const std::string file = (dir / "paused.vy2").string();
    std::vector<TMeasureRecord> records;
    double t = kNoon;
    constexpr int kSpectra = 200, kEvery = 10; // a minute's pause before every tenth spectrum
    for (int i = 0; i < kSpectra; ++i) {
        t += (i > 0 && i % kEvery == 0 ? 60.0 : 1.0) / 86400.0;
        auto pts = Flat(10);
        for (std::size_t k = 100; k < 130; ++k) pts[k] = 1000;
        records.push_back(MakeRecord(kKindSpectrum, SpectrumReply(pts), t, "V01"));
        records.push_back(MakeRecord(kKindParams, ParamReply({{85, 12}, {57, 100}}), t + 0.5 / 86400.0, "V01"));
    }
    WriteLog(file, records);
    const auto png = (dir / "s.png").string();
    const Result r = Vy2({"spectrogram", file, "-o", png, "--size", "800x300"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(800, 300));
    const QRgb low = qRgb(cellColour(10, 1000, ColourScale::Log).r, cellColour(10, 1000, ColourScale::Log).g,
                          cellColour(10, 1000, ColourScale::Log).b);
    const QRgb gap = qRgb(220, 0, 0);
    std::set<int> dataRows, gapRows;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == low) dataRows.insert(y);
            if (image.pixel(x, y) == gap) gapRows.insert(y);
        }
    ASSERT_FALSE(dataRows.empty());
    ASSERT_FALSE(gapRows.empty());
    EXPECT_GT(*gapRows.begin(), *dataRows.rbegin() + 1) << "a gap mark over the spectrogram or on its frame";
    EXPECT_EQ(static_cast<int>(gapRows.size()), *gapRows.rbegin() - *gapRows.begin() + 1) << "one strip";
    EXPECT_LE(gapRows.size(), 8u) << "a thin strip";
    EXPECT_GT(static_cast<int>(dataRows.size()), 200) << "the spectrogram keeps the height";
    // One mark for each pause, apart from the next.
    const int y = *gapRows.begin();
    int marks = 0;
    for (int x = 0; x < image.width(); ++x)
        marks += image.pixel(x, y) == gap && (x == 0 || image.pixel(x - 1, y) != gap);
    EXPECT_EQ(marks, kSpectra / kEvery - 1);
}

TEST(Vy2Overview, TrendPngAndSvgPictures) {
    TempDir dir;
    const std::string file = (dir / "night.vy2").string();
    WriteEventLog(file, 300, 100);
    const auto png = (dir / "t.png").string();
    Result r = Vy2({"trend", file, "-o", png});
    ASSERT_EQ(r.rc, 0) << r.err;
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(1024, 400)); // the default size
    // 600 records on some 940 columns: the flow band has no holes between its records.
    std::set<int> flowColumns;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0, 90, 200)) flowColumns.insert(x);
    ASSERT_FALSE(flowColumns.empty());
    EXPECT_GT(flowColumns.size(), 900u);
    EXPECT_EQ(static_cast<int>(flowColumns.size()), *flowColumns.rbegin() - *flowColumns.begin() + 1);

#ifdef SPECTR_HAVE_SVG
    for (const char* command : {"trend", "spectrogram"}) {
        SCOPED_TRACE(command);
        const auto svg = (dir / "t.SVG").string();
        r = Vy2({command, file, "-o", svg, "--size", "400x200"});
        ASSERT_EQ(r.rc, 0) << r.err;
        QFile f(QString::fromStdString(svg));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        QString root;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && root.isEmpty()) root = xml.name().toString();
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(root, QStringLiteral("svg"));
    }
#else
    r = Vy2({"trend", file, "-o", (dir / "t.svg").string()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("cannot write SVG"), std::string::npos) << r.err;
#endif
}

TEST(Vy2Overview, CommandLineErrors) {
    TempDir dir;
    const std::string file = (dir / "a.vy2").string();
    WriteEventLog(file, 10, 5);
    WriteLog(dir / "empty.vy2", {});
    const std::string out = (dir / "o.png").string();
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int rc;
        const char* inErr;
    } rows[] = {
        {"no output", {"spectrogram", file}, 2, "-o OUT.png, -o OUT.jpg or -o OUT.svg is required"},
        {"other picture type", {"trend", file, "-o", (dir / "o.gif").string()}, 2, "a .png, .jpg or .svg file"},
        {"size too small", {"spectrogram", file, "-o", out, "--size", "100x50"}, 2, "W from 200 and H from 120"},
        {"size not a size", {"trend", file, "-o", out, "--size", "big"}, 2, "--size must be WxH"},
        {"time not a time", {"trend", file, "-o", out, "--from", "noon"}, 2, "--from must be a date and time"},
        {"no such day", {"trend", file, "-o", out, "--to", "2025-02-30T12:00"}, 2, "--to must be"},
        {"negative seconds", {"trend", file, "-o", out, "--from", "-5"}, 2, "--from must be"},
        {"from after to", {"trend", file, "-o", out, "--from", "20", "--to", "10"}, 2, "not be later"},
        {"from after to, mixed forms", {"trend", file, "-o", out, "--from", "2025-01-01T12:00:08", "--to", "2"}, 2,
         "not be later"},
        {"nothing in the range", {"spectrogram", file, "-o", out, "--from", "2030-01-01T00:00"}, 1,
         "no record of"},
        {"from beyond any date", {"spectrogram", file, "-o", out, "--from", "999999999999"}, 1,
         "lies at or after --from \"999999999999\" (beyond any date"},
        {"to before any record", {"trend", file, "-o", out, "--to", "1999-01-01T00:00"}, 1,
         "lies at or before 1999-01-01T00:00:00.000"},
        {"empty log", {"spectrogram", (dir / "empty.vy2").string(), "-o", out}, 1, "holds no records"},
        {"missing log", {"trend", (dir / "none.vy2").string(), "-o", out}, 1, "cannot open"},
        {"onto the log itself", {"trend", file, "-o", (dir / "." / "a.vy2").string()}, 2, "a .png, .jpg or .svg"},
        {"into a missing folder", {"trend", file, "-o", (dir / "no" / "x.png").string()}, 1, "cannot write"},
    };
    for (const auto& row : rows) {
        const Result r = Vy2(row.args);
        EXPECT_EQ(r.rc, row.rc) << row.name << ": " << r.err;
        EXPECT_NE(r.err.find(row.inErr), std::string::npos) << row.name << ": " << r.err;
    }
    EXPECT_EQ(std::filesystem::file_size(file), 20 * 880u);
    EXPECT_FALSE(std::filesystem::exists(out));
    for (const char* command : {"spectrogram", "trend"}) {
        const Result r = Vy2({command, "--help"});
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(r.out.find("seconds from the first"), std::string::npos) << r.out;
    }
    EXPECT_NE(Vy2({"--help"}).out.find("vy2 spectrogram FILE -o OUT.png|OUT.jpg|OUT.svg"), std::string::npos);
}

// The picture's data is what its name says: JPEG under .jpg and .jpeg (any case), PNG under .png
// or a bare name (plot), and a name of another kind is refused before anything is written.
TEST(Vy2Plot, PictureFormatFollowsTheName) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const std::string file = (dir / "a.vy2").string();
    auto magic = [](const std::filesystem::path& p) { return ReadText(p).substr(0, 4); };
    const std::string png = "\x89PNG", jpeg = "\xFF\xD8\xFF";
    struct Row {
        std::vector<std::string> args; // the output name is appended after -o
        const char* name;
        std::string magic; // empty: refused with exit code 2
    } rows[] = {
        {{"plot", file, "--record", "0"}, "p.jpg", jpeg},
        {{"plot", file, "--record", "0"}, "p.JPEG", jpeg},
        {{"plot", file, "--record", "0", "--analysis"}, "a.jpg", jpeg},
        {{"plot", file, "--record", "0"}, "p.png", png},
        {{"plot", file, "--record", "0"}, "bare", png},
        {{"plot", file, "--record", "0"}, "p.gif", ""},
        {{"plot", file, "--record", "0"}, "p.svg", ""},
        {{"spectrogram", file}, "s.jpg", jpeg},
        {{"trend", file}, "t.jpeg", jpeg},
        {{"trend", file}, "t.bmp", ""},
    };
    for (auto row : rows) {
        const std::filesystem::path out = dir / row.name;
        row.args.insert(row.args.end(), {"-o", out.string()});
        const Result r = Vy2(row.args);
        if (row.magic.empty()) {
            EXPECT_EQ(r.rc, 2) << row.name << ": " << r.err;
            EXPECT_NE(r.err.find("-o must name a"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << row.name;
            continue;
        }
        ASSERT_EQ(r.rc, 0) << row.name << ": " << r.err;
        EXPECT_EQ(magic(out).substr(0, row.magic.size()), row.magic) << row.name;
        EXPECT_FALSE(QImage(QString::fromStdString(out.string())).isNull()) << row.name;
    }
}

#if defined(SPECTR_HAVE_SVG) && defined(VY2_PATH)
namespace {

// The texts of an SVG picture, in document order.
std::vector<std::string> SvgTexts(const std::filesystem::path& path) {
    QFile f(QString::fromStdString(path.string()));
    std::vector<std::string> texts;
    if (!f.open(QIODevice::ReadOnly)) return texts;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            (xml.name() == QStringLiteral("text") || xml.name() == QStringLiteral("title")))
            texts.push_back(xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified().toStdString());
    return texts;
}

bool AnyHas(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

// The program as a user runs it, under the C locale and under a Russian one: the pictures'
// texts, dates and decimal separators are the language's, whatever the locale.
TEST(Vy2Language, PicturesAreFormattedOneWayPerLanguageWhateverTheLocale) {
    TempDir dir;
    const std::filesystem::path log = dir / "night.vy2";
    WriteEventLog(log, 300, 100); // 2025-01-01 12:00, flow 10..12 m3/h
    struct Row {
        const char* locale;
        const char* lang; // empty: no --lang
        bool english;
    } rows[] = {
        {"C", "", false},          {"C", "ru", false},          {"C", "en", true},
        {"ru_RU.UTF-8", "", false}, {"ru_RU.UTF-8", "ru", false}, {"ru_RU.UTF-8", "en", true},
        {"en_US.UTF-8", "ru", false},
    };
    for (const Row& row : rows) {
        for (const char* command : {"trend", "spectrogram"}) {
            SCOPED_TRACE(std::string(command) + " LC_ALL=" + row.locale + " --lang " + row.lang);
            const std::filesystem::path svg = dir / (std::string(command) + ".svg");
            std::filesystem::remove(svg);
            const std::string lang = *row.lang ? std::string(" --lang ") + row.lang : std::string();
            const std::string cmd = std::string("LC_ALL=") + row.locale + " LANG= LC_NUMERIC= QT_QPA_PLATFORM=offscreen '" +
                                    VY2_PATH + "'" + lang + " " + command + " '" + log.string() + "' -o '" +
                                    svg.string() + "' --size 800x300 2>'" + (dir / "err").string() + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(dir / "err");
            const auto texts = SvgTexts(svg);
            std::string all;
            for (const auto& t : texts) all += "[" + t + "] ";
            // The first record's date, under the time axis.
            EXPECT_TRUE(AnyHas(texts, row.english ? "2025-01-01" : "01.01.2025")) << all;
            EXPECT_FALSE(AnyHas(texts, row.english ? "01.01.2025" : "2025-01-01")) << all;
            if (std::string(command) == "trend") {
                EXPECT_TRUE(AnyHas(texts, row.english ? "Trends" : "Тренды")) << all;
                EXPECT_TRUE(AnyHas(texts, row.english ? "Flow, m³/h" : "Расход, м³/ч")) << all;
                // Flow 10 to 12: the band's labels carry one decimal, with the language's separator.
                EXPECT_TRUE(AnyHas(texts, row.english ? "10.0" : "10,0")) << all;
                EXPECT_FALSE(AnyHas(texts, row.english ? "10,0" : "10.0")) << all;
            } else {
                EXPECT_TRUE(AnyHas(texts, row.english ? "Spectrogram" : "Спектрограмма")) << all;
                EXPECT_TRUE(AnyHas(texts, row.english ? "10 kHz" : "10 кГц")) << all;
            }
        }
    }
}
#endif

// --lang stands before or after the command, joined or not; a language that is none is a usage
// error like any other.
TEST(Vy2Language, TheOptionAnywhereAndItsErrors) {
    TempDir dir;
    WriteLog(dir / "a.vy2", Fixture());
    const std::string file = (dir / "a.vy2").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--lang", "en", "info", file}, {"info", "--lang=en", file},
          {"info", file, "--lang", "ru"}, {"--lang=RU", "info", file}}) {
        const Result r = Vy2(args);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("records"), std::string::npos) << r.out;
    }
    struct Row {
        std::vector<std::string> args;
        const char* inErr;
    } rows[] = {
        {{"--lang", "fr", "info", file}, "--lang must be ru or en, not \"fr\""},
        {{"info", file, "--lang"}, "--lang needs a language"},
        {{"info", "--lang="}, "--lang needs a language"},
    };
    for (const auto& row : rows) {
        const Result r = Vy2(row.args);
        EXPECT_EQ(r.rc, 2) << row.inErr;
        EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
        EXPECT_NE(r.err.find(row.inErr), std::string::npos) << r.err;
    }
    // A file named --lang after "--" is a file.
    EXPECT_NE(Vy2({"info", "--", "--lang"}).err.find("cannot open --lang"), std::string::npos);
    Vy2({"--help"}); // back to the default, Russian, for the tests that follow
}
