// The messages, the broker address and the cursor: no broker, no network.
#include "publish/PublishFormat.h"
#include "tests/publish/PublishFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace spectr::publish {
namespace {

using test::ParamsRecord;
using test::SpectrumRecord;
using test::TestTime;

TEST(BrokerUrl, ParsesTheFormsAUserWrites) {
    struct Case {
        const char* text;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker/plant1", false, "", "broker", 1883, "plant1"},
        {"mqtt://broker.local:1884/plant/line2/", false, "", "broker.local", 1884, "plant/line2"},
        {"mqtts://edge@10.0.0.5/spectr", true, "edge", "10.0.0.5", 8883, "spectr"},
        {"mqtts://[fd00::1]:8884/p", true, "", "fd00::1", 8884, "p"},
        {"mqtt://broker", false, "", "broker", 1883, "spectr"}, // no prefix: the default
        {"mqtt://broker/", false, "", "broker", 1883, "spectr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto url = ParseBrokerUrl(c.text, error);
        ASSERT_TRUE(url) << error;
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->prefix, c.prefix);
    }
    std::string error;
    EXPECT_EQ(ParseBrokerUrl("mqtts://edge@[fd00::1]:8884/a/b", error)->Display(), "mqtts://[fd00::1]:8884/a/b");
}

TEST(BrokerUrl, RefusesWhatCannotWorkWithAReason) {
    struct Case {
        const char* text;
        const char* reason; // a piece of the message
    };
    const Case cases[] = {
        {"http://broker/p", "mqtt://"},
        {"mqtt://user:secret@broker/p", "password"},
        {"mqtt://@broker/p", "user name"},
        {"mqtt:///p", "host"},
        {"mqtt://bro ker/p", "host name"},
        {"mqtt://broker:0/p", "port"},
        {"mqtt://broker:65536/p", "port"},
        {"mqtt://broker:12a/p", "port"},
        {"mqtt://broker:/p", "port"},
        {"mqtt://[fd00::1/p", "']'"},
        {"mqtt://broker/plant/+/x", "wildcard"},
        {"mqtt://broker/plant/#", "wildcard"},
        {"mqtt://broker/a//b", "empty topic level"},
        {"mqtt://broker/$SYS", "'$'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(ParseBrokerUrl(c.text, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << "the password must not be repeated";
    }
}

// Records carry local time; a plant's broker wants UTC. A zone three hours east of UTC.
std::optional<std::int64_t> Utc3(const CivilTime& t) {
    const double ole = CivilToOleDate(t);
    return static_cast<std::int64_t>(std::llround((ole - 25569.0) * 86400000.0)) - 3 * 3600000;
}

RecordContext Context(std::uint64_t index, bool historical, std::string serial = "", double maxFreq = 0) {
    RecordContext c;
    c.index = index;
    c.historical = historical;
    c.port = 3;
    c.serial = std::move(serial);
    c.maxFreq = maxFreq;
    return c;
}

std::optional<Message> Format(const TMeasureRecord& r, const RecordContext& c, PayloadFormat f) {
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(r, bytes);
    return FormatRecord(RecordView(bytes), c, "plant/line1", f, Utc3);
}

TEST(FormatRecord, ParameterRecordAsJsonAndLineProtocol) {
    const double t = TestTime(0) + 0.25 / 86400.0; // 12:00:00.250 local
    const TMeasureRecord r = ParamsRecord(t, 4242);
    const auto json = Format(r, Context(17, false), PayloadFormat::Json);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->topic, "plant/line1/4242/params");
    EXPECT_EQ(json->payload,
              "{\"time\":\"2026-12-14T09:00:00.250Z\",\"device_id\":\"V03\",\"serial\":\"4242\",\"port\":3,"
              "\"index\":17,\"historical\":false,\"flow_m3h\":12.500,\"amplitude\":345,\"freq_percent\":50.000,"
              "\"max_freq_hz\":73728.000}");
    const auto influx = Format(r, Context(17, true), PayloadFormat::Influx);
    ASSERT_TRUE(influx);
    EXPECT_EQ(influx->topic, "plant/line1/4242/params");
    EXPECT_EQ(influx->payload,
              "spectr_params,serial=4242,device_id=V03,port=3 flow_m3h=12.500,amplitude=345i,freq_percent=50.000,"
              "max_freq_hz=73728.000,index=17i,historical=true 1797238800250000000\n");
}

TEST(FormatRecord, SpectrumCarriesItsPointsAndFrequencyStep) {
    const TMeasureRecord r = SpectrumRecord(TestTime(1), 2);
    const auto json = Format(r, Context(4, true, "4242", 73728.0), PayloadFormat::Json);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->topic, "plant/line1/4242/spectrum");
    // Points 1..255 are registers 2..256: 2, 4, ... 510.
    EXPECT_NE(json->payload.find("\"historical\":true,\"freq_step_hz\":289.129,\"points\":[2,4,6,"),
              std::string::npos)
        << json->payload;
    EXPECT_NE(json->payload.find(",508,510]}"), std::string::npos);
    EXPECT_NE(json->payload.find("\"time\":\"2026-12-14T09:00:01.000Z\""), std::string::npos);

    const auto influx = Format(r, Context(4, false, "4242", 73728.0), PayloadFormat::Influx);
    ASSERT_TRUE(influx);
    EXPECT_EQ(influx->payload.rfind("spectr_spectrum,serial=4242,device_id=V03,port=3 freq_step_hz=289.129,p1=2i,p2=4i,",
                                    0),
              0u)
        << influx->payload;
    EXPECT_NE(influx->payload.find(",p255=510i,index=4i,historical=false 1797238801000000000\n"), std::string::npos);

    // No frequency known yet: the step is null (JSON) or 0 (line protocol).
    EXPECT_NE(Format(r, Context(0, false, "4242"), PayloadFormat::Json)->payload.find("\"freq_step_hz\":null"),
              std::string::npos);
}

TEST(FormatRecord, SerialAndFrequencyOfAParameterRecord) {
    std::array<std::uint8_t, kRecordSize> bytes{};
    EncodeRecord(ParamsRecord(TestTime(0), 0xBEEF), bytes);
    EXPECT_EQ(SerialOf(RecordView(bytes)), 0xBEEF);
    EXPECT_DOUBLE_EQ(MaxFreqOf(RecordView(bytes), 5.0), 73728.0); // V03: 14.7456 MHz, R57 100
    TMeasureRecord cut = ParamsRecord(TestTime(0), 0xBEEF);
    cut.DataLen = 8; // R2 not whole: counts as 0, nothing beyond the reply is read
    EncodeRecord(cut, bytes);
    EXPECT_EQ(SerialOf(RecordView(bytes)), 0);
}

TEST(FormatRecord, NothingToPublishForOtherKindsAndShortSpectra) {
    TMeasureRecord other = ParamsRecord(TestTime(0), 1);
    other.Kind = 7;
    EXPECT_FALSE(Format(other, Context(0, false, "1"), PayloadFormat::Json));
    TMeasureRecord shortSpectrum = SpectrumRecord(TestTime(0));
    shortSpectrum.DataLen = 514;
    EXPECT_FALSE(Format(shortSpectrum, Context(0, false, "1"), PayloadFormat::Influx));
}

TEST(FormatRecord, DeviceTextFromTheFileCannotBreakTheMessage) {
    // A crafted identification with quotes, a comma, a space, '=' and a line break.
    TMeasureRecord r = ParamsRecord(TestTime(0), 7);
    r.SetDeviceId("V\"0,3 =\n\\");
    const auto json = Format(r, Context(0, false), PayloadFormat::Json);
    EXPECT_NE(json->payload.find("\"device_id\":\"V\\\"0,3 =\\u000a\\\\\""), std::string::npos) << json->payload;
    const auto influx = Format(r, Context(0, false), PayloadFormat::Influx);
    EXPECT_NE(influx->payload.find(",device_id=V\"0\\,3\\ \\=?\\\\,port=3 "), std::string::npos) << influx->payload;
    EXPECT_EQ(influx->payload.find('\n'), influx->payload.size() - 1) << "one line per record";
    // A record whose time is no date: JSON says null, the line has no time stamp (the
    // consumer's clock decides).
    r.Time = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(Format(r, Context(0, false), PayloadFormat::Json)->payload.find("\"time\":null"), std::string::npos);
    EXPECT_NE(Format(r, Context(0, false), PayloadFormat::Influx)->payload.find("historical=false\n"),
              std::string::npos);
}

TEST(FormatUtc, Iso8601WithMilliseconds) {
    EXPECT_EQ(FormatUtcIso8601(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(FormatUtcIso8601(1797238800250), "2026-12-14T09:00:00.250Z");
    EXPECT_EQ(FormatUtcIso8601(-1), "1969-12-31T23:59:59.999Z");
}

TEST(Cursor, RoundTripsAndRefusesForeignText) {
    const Cursor c{"mqtt://broker:1883/plant", 123456789012ull};
    const auto back = DecodeCursor(EncodeCursor(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target, c.target);
    EXPECT_EQ(back->acked, c.acked);
    for (const char* text : {"", "spectr-publish-cursor 1\n", "spectr-publish-cursor 2\ntarget x\nacked 5\n",
                             "spectr-publish-cursor 1\ntarget x\nacked \n", "spectr-publish-cursor 1\ntarget x\nacked -5\n",
                             "spectr-publish-cursor 1\ntarget x\nacked 5", // cut short
                             "spectr-publish-cursor 1\ntarget x\nacked 99999999999999999999\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DecodeCursor(text));
    }
}

} // namespace
} // namespace spectr::publish
