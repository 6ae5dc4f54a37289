// The verification report (vy2 verify -o REPORT.pdf) and an indicator's trend (vy2 trend
// --indicator) on logs of the simulated meter: the PDF opens in poppler's tools with its two
// pages, says the verdict and the figures the JSON says, in Russian or English; the trend marks
// the records outside their limits.

#include "tests/logfiles/TempDir.h"
#include "tests/tools/SimLog.h"
#include "tools/vy2/Vy2.h"
#include "tests/tools/RunVy2.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace spectr;
using spectr::testing::TempDir;
using spectr::testing::WriteSimLog;

namespace {

using Result = spectr::testing::Vy2Result;
const auto Vy2 = spectr::testing::RunVy2;

// Standard output of a poppler tool run on `pdf`; empty when it failed.
std::string Poppler(const std::string& tool, const std::filesystem::path& pdf)
{
    const std::string cmd = tool + " '" + pdf.string() + "' " + (tool == "pdftotext" ? "- " : "") + "2>/dev/null";
    std::string text;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf;
        while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
            text.append(buf.data(), n);
        if (::pclose(p) != 0)
            text.clear();
    }
    return text;
}

QJsonObject ReadJson(const std::filesystem::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p;
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A figure as the report prints it: four significant digits, a comma in Russian.
std::string Printed(double v, bool russian)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    if (std::string(buf).find('e') != std::string::npos) // no exponents: all digits
        std::snprintf(buf, sizeof buf, std::abs(v) < 1 ? "%.6f" : "%.0f", v);
    std::string s = buf;
    if (russian)
        for (char& ch : s)
            if (ch == '.')
                ch = ',';
    return s;
}

// pdftotext breaks lines where the layout does; a figure is looked for in text without them.
std::string OneLine(std::string text)
{
    for (char& ch : text)
        if (ch == '\n' || ch == '\f')
            ch = ' ';
    return text;
}

class Vy2Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        WriteSimLog(dir / "healthy.vy2", 1200, {}, 999);
        const Result made = Vy2({"baseline", "create", (dir / "healthy.vy2").string(), "-o", baseline().string()});
        ASSERT_EQ(made.rc, 0) << made.err;
    }
    std::filesystem::path baseline() const { return dir / "base.json"; }
    TempDir dir;
};

} // namespace

TEST_F(Vy2Report, PdfSaysWhatTheJsonSays)
{
    struct Case {
        const char* name;
        const char* fault;
        const char* lang; // nullptr: the default
        bool pass;
        const char* category;
        const char* verdictText;
        const char* failedTitle; // the indicator named as outside its limits
    };
    const Case cases[] = {
        {"healthy", "", nullptr, true, "OK", "ПРОВЕРКА ПРОЙДЕНА", nullptr},
        {"healthy_en", "", "en", true, "OK", "PASSED", nullptr},
        {"noisy", "noise 10", nullptr, false, "M", "ПРОВЕРКА НЕ ПРОЙДЕНА", "Сигнал/шум"},
        {"disagree_en", "disagree 5", "en", false, "S", "FAILED", "Flow / frequency"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = dir / (std::string(c.name) + ".vy2");
        const auto pdf = dir / (std::string(c.name) + ".pdf");
        const auto json = dir / (std::string(c.name) + ".json");
        WriteSimLog(log, 600, c.fault, 77);
        std::vector<std::string> args{"verify", log.string(), "--baseline", baseline().string(), "-o", pdf.string(),
                                      "--json", json.string()};
        if (c.lang)
            args.insert(args.end(), {"--lang", c.lang});
        const Result r = Vy2(args);
        EXPECT_EQ(r.rc, c.pass ? 0 : 1) << r.out << r.err;

        // SPECTR_KEEP_REPORTS=DIR keeps the reports to look at (docs/ shows one).
        if (const char* keep = std::getenv("SPECTR_KEEP_REPORTS")) {
            std::error_code ec;
            std::filesystem::copy_file(pdf, std::filesystem::path(keep) / pdf.filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
        const std::string info = Poppler("pdfinfo", pdf);
        ASSERT_FALSE(info.empty()) << "pdfinfo cannot read " << pdf;
        EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
        EXPECT_NE(info.find("A4"), std::string::npos) << info;
        const std::string text = OneLine(Poppler("pdftotext", pdf));
        ASSERT_FALSE(text.empty());

        const QJsonObject j = ReadJson(json);
        EXPECT_EQ(j["pass"].toBool(), c.pass);
        EXPECT_EQ(j["category"].toString().toStdString(), c.category);
        EXPECT_NE(text.find(c.verdictText), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("NE 107: ") + c.category), std::string::npos) << text;
        // Identity, the hash and the ID as in the JSON.
        for (const char* key : {"report_id", "log_sha256", "device_id"})
            EXPECT_NE(text.find(j[key].toString().toStdString()), std::string::npos) << key;
        EXPECT_NE(text.find(std::to_string(j["serial"].toInt())), std::string::npos);
        EXPECT_NE(text.find(std::to_string(j["records"].toInt())), std::string::npos);
        // Every judged figure and both its limits.
        const bool russian = c.lang == nullptr;
        for (const auto& v : j["checks"].toArray()) {
            const QJsonObject check = v.toObject();
            SCOPED_TRACE(check["indicator"].toString().toStdString());
            EXPECT_NE(text.find(Printed(check["value"].toDouble(), russian)), std::string::npos);
            for (const char* limit : {"low", "high"})
                if (check[limit].isDouble())
                    EXPECT_NE(text.find(Printed(check[limit].toDouble(), russian)), std::string::npos) << limit;
        }
        if (c.failedTitle)
            EXPECT_NE(text.find(c.failedTitle), std::string::npos) << text;
        // Russian by default, English when asked: no text of the other language.
        EXPECT_EQ(text.find(russian ? "Indicators" : "Показатели"), std::string::npos);
    }
}

TEST_F(Vy2Report, BadRequestsAreUsageErrors)
{
    const std::string log = (dir / "healthy.vy2").string();
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"verify", log, "-o", (dir / "r.pdf").string(), "--lang", "de"}, "--lang must be ru or en"},
        {{"verify", log, "-o", ""}, "-o needs a file name"},
        {{"verify", log, "-o", log}, ""},
        {{"trend", log, "-o", (dir / "t.png").string(), "--indicator", "speed"}, "--indicator must be one of"},
        {{"trend", log, "-o", (dir / "t.png").string(), "--indicator", "flow_spread"}, "--indicator must be one of"},
        {{"trend", log, "-o", (dir / "t.png").string(), "--baseline", baseline().string()}, "goes with --indicator"},
    };
    for (const auto& c : cases) {
        const Result r = Vy2(c.args);
        EXPECT_NE(r.rc, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "r.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "t.png"));
}

TEST_F(Vy2Report, PdfThatCannotBeWrittenIsAFailure)
{
    const Result r = Vy2({"verify", (dir / "healthy.vy2").string(), "--baseline", baseline().string(), "-o",
                          (dir / "no" / "such" / "dir" / "r.pdf").string()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST_F(Vy2Report, IndicatorTrendMarksTheRecordsOutside)
{
    // The noise rises from the fifth minute on: SNR leaves its band from there.
    WriteSimLog(dir / "noisy.vy2", 600, "noise 10 from=300", 77);
    WriteSimLog(dir / "calm.vy2", 600, {}, 77);
    const auto count = [](const std::string& out) {
        const auto at = out.find(" outside");
        const auto from = out.rfind(", ", at);
        return at == std::string::npos ? -1 : std::stoi(out.substr(from + 2, at - from - 2));
    };
    const auto redPixels = [](const std::filesystem::path& png) {
        const QImage image(QString::fromStdString(png.string()));
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 190 && c.green() < 60 && c.blue() < 60;
            }
        return red;
    };
    const Result noisy = Vy2({"trend", (dir / "noisy.vy2").string(), "--indicator", "snr_db", "--baseline",
                              baseline().string(), "-o", (dir / "noisy.png").string(), "--size", "600x240"});
    ASSERT_EQ(noisy.rc, 0) << noisy.err;
    EXPECT_NE(noisy.out.find("snr_db: 300 values"), std::string::npos) << noisy.out;
    // Most of the 150 spectra after the rise are outside, almost none before it.
    EXPECT_GT(count(noisy.out), 110) << noisy.out;
    EXPECT_LE(count(noisy.out), 155) << noisy.out;
    const Result calm = Vy2({"trend", (dir / "calm.vy2").string(), "--indicator", "snr_db", "--baseline",
                             baseline().string(), "-o", (dir / "calm.png").string(), "--size", "600x240", "--lang", "en"});
    ASSERT_EQ(calm.rc, 0) << calm.err;
    EXPECT_LE(count(calm.out), 3) << calm.out;
    const QImage picture(QString::fromStdString((dir / "noisy.png").string()));
    EXPECT_EQ(picture.size(), QSize(600, 240));
    // The marks: red beyond the dashed limit lines of the calm picture.
    EXPECT_GT(redPixels(dir / "noisy.png"), redPixels(dir / "calm.png") + 200);

    // Without a baseline the absolute limit alone (SNR at least 10 dB); a reported-only
    // indicator has none.
    const Result flow = Vy2({"trend", (dir / "calm.vy2").string(), "--indicator", "flow", "-o",
                             (dir / "flow.png").string()});
    ASSERT_EQ(flow.rc, 0) << flow.err;
    EXPECT_NE(flow.out.find("flow: 300 values, no limits"), std::string::npos) << flow.out;
}
