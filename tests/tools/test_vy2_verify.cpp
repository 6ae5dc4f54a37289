// vy2 verify and vy2 baseline on logs of the simulated meter: a healthy meter passes against its
// own baseline, a faulted one fails naming the indicator, and the JSON files carry what they say.

#include "logfiles/LogWriter.h"
#include "simulator/FlowMeter.h"
#include "tests/logfiles/FifoProbe.h"
#include "tests/logfiles/TempDir.h"
#include "tools/vy2/Vy2.h"
#include "tests/tools/RunVy2.h"
#include "tests/tools/SimLog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace spectr;
using spectr::testing::TempDir;
using spectr::testing::WriteSimLog;

namespace {

using Result = spectr::testing::Vy2Result;
const auto Vy2 = spectr::testing::RunVy2;

QJsonObject ReadJson(const std::filesystem::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p;
    return QJsonDocument::fromJson(f.readAll()).object();
}

std::string Sha256(const std::filesystem::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

class Vy2Verify : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Baselines kept by default go below the test's own data folder.
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        WriteSimLog(dir / "healthy.vy2", 1800);
    }
    TempDir dir;
};

} // namespace

TEST_F(Vy2Verify, HealthyPassesFaultedFailsAgainstTheKeptBaseline)
{
    const Result made = Vy2({"baseline", "create", (dir / "healthy.vy2").string()});
    ASSERT_EQ(made.rc, 0) << made.err;
    const auto kept = dir / "data" / "spectr" / "baselines" / "V03-12345.json";
    ASSERT_TRUE(std::filesystem::exists(kept)) << made.out;

    const QJsonObject b = ReadJson(kept);
    EXPECT_EQ(b["format"].toString(), "spectr-baseline");
    EXPECT_EQ(b["device_id"].toString(), "V03");
    EXPECT_EQ(b["serial"].toInt(), 12345);
    EXPECT_EQ(b["source_sha256"].toString().toStdString(), Sha256(dir / "healthy.vy2"));
    EXPECT_EQ(b["records"].toInt(), 1800);
    EXPECT_EQ(b["envelope"].toObject()["low"].toArray().size(), 255);
    EXPECT_GT(b["indicators"].toObject()["snr_db"].toObject()["block_size"].toInt(), 0);

    // A second create does not overwrite the kept one.
    EXPECT_EQ(Vy2({"baseline", "create", (dir / "healthy.vy2").string()}).rc, 1);
    EXPECT_NE(Vy2({"baseline", "list"}).out.find("V03-12345.json"), std::string::npos);

    // Another healthy stretch of the same meter (another seed), found by its identity.
    WriteSimLog(dir / "later.vy2", 300, {}, 77);
    const Result ok = Vy2({"verify", (dir / "later.vy2").string(), "--json", (dir / "ok.json").string()});
    EXPECT_EQ(ok.rc, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("Verdict:   PASS"), std::string::npos) << ok.out;
    const QJsonObject okReport = ReadJson(dir / "ok.json");
    EXPECT_TRUE(okReport["pass"].toBool());
    EXPECT_EQ(okReport["category"].toString(), "OK");
    EXPECT_EQ(okReport["log_sha256"].toString().toStdString(), Sha256(dir / "later.vy2"));
    EXPECT_EQ(okReport["records"].toInt(), 300);

    // The same meter with its flow 5 % off its frequency: out of limits.
    WriteSimLog(dir / "faulted.vy2", 300, "disagree 5", 77);
    const Result bad = Vy2({"verify", (dir / "faulted.vy2").string(), "--json", (dir / "bad.json").string()});
    EXPECT_EQ(bad.rc, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("FAIL - S (out of limits)"), std::string::npos) << bad.out;
    const QJsonObject badReport = ReadJson(dir / "bad.json");
    EXPECT_FALSE(badReport["pass"].toBool());
    EXPECT_EQ(badReport["category"].toString(), "S");
    bool flowRatioFailed = false;
    for (const auto& c : badReport["checks"].toArray()) {
        const QJsonObject check = c.toObject();
        if (check["indicator"].toString() == "flow_ratio") {
            flowRatioFailed = !check["pass"].toBool();
            EXPECT_TRUE(check["low"].isDouble() && check["high"].isDouble());
            EXPECT_GT(check["value"].toDouble(), check["high"].toDouble());
        }
    }
    EXPECT_TRUE(flowRatioFailed);

    EXPECT_EQ(Vy2({"baseline", "remove", "V03-12345.json"}).rc, 0);
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(Vy2Verify, BaselineFileRangeAndAbsoluteLimits)
{
    ASSERT_EQ(Vy2({"baseline", "create", (dir / "healthy.vy2").string(), "-o", (dir / "b.json").string(), "--to",
                   "900"})
                  .rc,
              0);
    EXPECT_EQ(ReadJson(dir / "b.json")["records"].toInt(), 901); // 0 s .. 900 s inclusive
    // The later half of the same log against the earlier half's baseline: the same meter.
    const Result r = Vy2({"verify", (dir / "healthy.vy2").string(), "--baseline", (dir / "b.json").string(), "--from",
                          "1200"});
    EXPECT_EQ(r.rc, 0) << r.out;
    // Without any baseline only the absolute limits: an interferer at -3 dB of the nominal peak breaks them.
    WriteSimLog(dir / "inter.vy2", 300, "interferer -3 at=300");
    const Result a = Vy2({"verify", (dir / "inter.vy2").string()});
    EXPECT_EQ(a.rc, 1) << a.out;
    EXPECT_NE(a.err.find("absolute limits only"), std::string::npos);
    EXPECT_NE(a.out.find("second_peak_db"), std::string::npos);
}

TEST_F(Vy2Verify, BadInputIsAUsageErrorOrAFailureNamingIt)
{
    const std::string log = (dir / "healthy.vy2").string();
    EXPECT_EQ(Vy2({"verify"}).rc, 2);
    EXPECT_EQ(Vy2({"verify", log, "-k", "0"}).rc, 2);
    EXPECT_EQ(Vy2({"verify", log, "--bogus"}).rc, 2);
    EXPECT_EQ(Vy2({"baseline"}).rc, 2);
    EXPECT_EQ(Vy2({"baseline", "shred"}).rc, 2);
    EXPECT_EQ(Vy2({"baseline", "remove", "../x.json"}).rc, 2);
    EXPECT_EQ(Vy2({"verify", log, "--json", log}).rc, 1) << "the log itself is never overwritten";

    const std::pair<const char*, const char*> broken[] = {
        {"not json", "not JSON"},
        {R"({"format":"other"})", "not a Spectr baseline"},
        {R"({"format":"spectr-baseline","version":9})", "version 9"},
        {R"({"format":"spectr-baseline","version":1,"indicators":{"snr_db":{"n":5}}})", "snr_db"},
        {R"({"format":"spectr-baseline","version":1,"envelope":{"low":[1],"high":[2]}})", "255"},
    };
    for (const auto& [text, why] : broken) {
        {
            std::ofstream(dir / "broken.json") << text;
        }
        const Result r = Vy2({"verify", log, "--baseline", (dir / "broken.json").string()});
        EXPECT_EQ(r.rc, 1) << text;
        EXPECT_NE(r.err.find(why), std::string::npos) << text << " -> " << r.err;
    }
    // Too short for a baseline.
    WriteSimLog(dir / "short.vy2", 10);
    const Result s = Vy2({"baseline", "create", (dir / "short.vy2").string(), "-o", (dir / "s.json").string()});
    EXPECT_EQ(s.rc, 1);
    EXPECT_NE(s.err.find("too few records"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.json"));
}

// Reports, pictures and baselines are written like every other file: into a FIFO nothing is
// written (and nothing waits for a reader), a device is refused, and the reason is said.
TEST_F(Vy2Verify, ReportsPicturesAndBaselinesRefuseAFifoOrADevice)
{
    const std::string log = (dir / "healthy.vy2").string();
    struct Row {
        const char* name;
        std::vector<std::string> args; // the output's place is added last
        const char* extension;
    } rows[] = {
        {"verify --json", {"verify", log, "--json"}, ".json"},
        {"verify -o (PDF)", {"verify", log, "-o"}, ".pdf"},
        {"trend --indicator", {"trend", log, "--indicator", "snr_db", "-o"}, ".png"},
        {"baseline create", {"baseline", "create", log, "-o"}, ".json"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path fifo = dir / (std::string("out") + row.extension);
        std::filesystem::remove(fifo);
        ASSERT_TRUE(spectr::testing::MakeFifo(fifo));
        std::vector<std::string> args = row.args;
        args.push_back(fifo.string());
        Result r;
        EXPECT_EQ(spectr::testing::BytesWrittenToFifo(fifo, [&] { r = Vy2(args); }), 0u);
        EXPECT_EQ(r.rc, 1) << r.err;
        EXPECT_FALSE(r.err.empty());

        args.back() = "/dev/null";
        const Result d = Vy2(args);
        EXPECT_NE(d.rc, 0) << d.out;
        EXPECT_FALSE(d.err.empty());
    }
}

// A night recorded in parts reads as the night itself: a log cut into a rotation set (the parts
// named against their order in time) gives every command's result of the whole log, from any
// one of the set's names or from the names given together.
TEST_F(Vy2Verify, ARotationSetGivesTheResultsOfTheWholeLog)
{
    const auto whole = dir / "healthy.vy2";
    const std::string bytes = [&] {
        std::ifstream in(whole, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // 1800 records: 700, 700 and 400 of them; the first part gets the highest number.
    const std::size_t cut1 = 700 * kRecordSize, cut2 = 1400 * kRecordSize;
    const std::filesystem::path parts[] = {dir / "night-003.vy2", dir / "night-001.vy2", dir / "night-002.vy2"};
    std::ofstream(parts[0], std::ios::binary) << bytes.substr(0, cut1);
    std::ofstream(parts[1], std::ios::binary) << bytes.substr(cut1, cut2 - cut1);
    std::ofstream(parts[2], std::ios::binary) << bytes.substr(cut2);

    auto withoutLogLine = [](const std::string& text) {
        std::string kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Log:", 0) != 0) kept += line + "\n";
        return kept;
    };
    const Result verifyWhole = Vy2({"verify", whole.string()});
    ASSERT_EQ(verifyWhole.rc, 0) << verifyWhole.err;
    const Result exportWhole = Vy2({"export", whole.string(), "--kind", "params"});
    ASSERT_EQ(exportWhole.rc, 0) << exportWhole.err;
    // Records 699 and 700 lie on either side of the first cut.
    ASSERT_EQ(Vy2({"plot", whole.string(), "--record", "700", "--analysis", "-o", (dir / "whole.png").string()}).rc, 0);
    ASSERT_EQ(Vy2({"spectrogram", whole.string(), "-o", (dir / "whole-sg.png").string()}).rc, 0);

    const std::vector<std::vector<std::string>> ways = {
        {(dir / "night-002.vy2").string()},
        {parts[2].string(), parts[0].string(), parts[1].string()},
    };
    for (const auto& names : ways) {
        SCOPED_TRACE(names.size());
        auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
            head.insert(head.end(), names.begin(), names.end());
            head.insert(head.end(), tail.begin(), tail.end());
            return Vy2(head);
        };
        const Result info = with({"info"});
        EXPECT_EQ(info.rc, 0) << info.err;
        EXPECT_NE(info.out.find("records: 1800 (spectrum 900, parameters 900, other 0)"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("night-003.vy2: records 0 .. 699\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("night-002.vy2: records 1400 .. 1799\n"), std::string::npos) << info.out;

        const Result exported = with({"export"}, {"--kind", "params"});
        EXPECT_EQ(exported.rc, 0) << exported.err;
        EXPECT_TRUE(exported.out == exportWhole.out);

        const Result verified = with({"verify"});
        EXPECT_EQ(verified.rc, 0) << verified.err;
        EXPECT_EQ(withoutLogLine(verified.out), withoutLogLine(verifyWhole.out));

        ASSERT_EQ(with({"plot"}, {"--record", "700", "--analysis", "-o", (dir / "set.png").string()}).rc, 0);
        QImage set(QString::fromStdString((dir / "set.png").string()));
        QImage one(QString::fromStdString((dir / "whole.png").string()));
        // The caption (its top three lines) names the record's own file; the rest is the same.
        EXPECT_EQ(set.copy(0, 45, set.width(), set.height() - 45), one.copy(0, 45, one.width(), one.height() - 45));
        EXPECT_NE(set, one);

        ASSERT_EQ(with({"spectrogram"}, {"-o", (dir / "set-sg.png").string()}).rc, 0);
        EXPECT_EQ(QImage(QString::fromStdString((dir / "set-sg.png").string())),
                  QImage(QString::fromStdString((dir / "whole-sg.png").string())));
    }

    // A part gone: told by name, the rest still judged, and the exit code says so.
    std::filesystem::remove(dir / "night-002.vy2");
    std::ofstream(dir / "night-004.vy2", std::ios::binary) << bytes.substr(cut2);
    const Result gap = Vy2({"info", (dir / "night-001.vy2").string()});
    EXPECT_EQ(gap.rc, vy2::kExitPartial);
    EXPECT_NE(gap.err.find("night-002.vy2"), std::string::npos) << gap.err;
    EXPECT_NE(gap.out.find("records: 1800"), std::string::npos) << gap.out;
    EXPECT_NE(gap.out.find("night-002.vy2"), std::string::npos) << gap.out; // among the problems
    // The outputs never overwrite a file of the set, named or found.
    const Result over = Vy2({"export", (dir / "night-001.vy2").string(), "-o", (dir / "night-004.vy2").string()});
    EXPECT_EQ(over.rc, vy2::kExitFailed);
    EXPECT_EQ(std::filesystem::file_size(dir / "night-004.vy2"), bytes.size() - cut2);
}
