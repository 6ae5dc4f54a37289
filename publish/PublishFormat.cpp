/*
 * Turns stored records into MQTT messages and parses the settings around them: the broker address
 * with its topic prefix, the payload format, and the publish cursor's text form. FormatRecord
 * decodes a params or spectrum record and takes the serial and maximum frequency from the record
 * itself or, for spectra, from the caller's RecordContext. It then writes either a JSON object or
 * one InfluxDB line-protocol line, and the escaping helpers keep each text value inside its field.
 * Times go from the record's local OLE date through a caller-given zone conversion to UTC
 * milliseconds.
 */
#include "publish/PublishFormat.h"

#include "app/core/Cp1251.h"
#include "display/SpectrumPlot.h"
#include "record/DecodeParams.h"
#include "record/Identification.h"
#include "record/Routines.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace spectr::publish {
namespace {

bool IsDigits(std::string_view s) {
    // An empty string is not a number, and only ASCII digits count, so signs and spaces fail.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A host name (letters, digits, '-', '.', '_') or an IPv4 address.
bool IsHostName(std::string_view s) {
    // 253 characters is the longest DNS name. Digits and dots let a dotted IPv4 address through
    // the same check.
    if (s.empty() || s.size() > 253) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool IsIpv6Text(std::string_view s) {
    // 45 characters covers the longest IPv6 text, including a dotted IPv4 tail, which is why '.'
    // is allowed. At least one ':' is required.
    if (s.empty() || s.size() > 45) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
                        c == '.';
        if (!ok) return false;
    }
    return s.find(':') != std::string_view::npos;
}

// Topic levels for the prefix: no wildcards, no empty level, no '$' at the start (the
// broker's own topics), no control characters.
bool IsTopicPrefix(std::string_view s, std::string& why) {
    if (s.size() > 200) {
        why = "is longer than 200 characters";
        return false;
    }
    // s must not be empty; ParseBrokerUrl substitutes kDefaultPrefix for an empty prefix before
    // calling.
    if (s.front() == '$') {
        why = "starts with '$' (topics the broker keeps for itself)";
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = s.find('/', start);
        const std::string_view level = s.substr(start, slash == std::string_view::npos ? s.npos : slash - start);
        // Catches a leading slash, a trailing slash and two slashes in a row: "/a", "a/" and
        // "a//b" all produce an empty level.
        if (level.empty()) {
            why = "has an empty topic level";
            return false;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '+' || c == '#') {
            why = "holds a wildcard ('+' or '#')";
            return false;
        }
        if (b < 0x20 || b == 0x7F) {
            why = "holds a control character";
            return false;
        }
    }
    return true;
}


template <typename Int>
void AppendNumber(std::string& out, Int v) {
    // 24 characters hold any 64-bit integer with its sign.
    char tmp[24];
    const auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, res.ptr);
}

std::int32_t ClockOf(RecordView v) {
    const auto dev = LookupDevice(v.DeviceIdBytes());
    // An unknown device falls back to the default clock frequency.
    return dev ? dev->ClockFreq : kDefaultClockFreq;
}

// Milliseconds since 1970 UTC of the record's time, when it is a date the zone has.
std::optional<std::int64_t> UtcMsOf(RecordView v, const LocalToUtcMs& toUtc) {
    // No date, or no zone conversion given, means no time. The payload then carries null in JSON,
    // or no timestamp in line protocol.
    const auto civil = OleDateToCivil(v.Time());
    if (!civil || !toUtc) return std::nullopt;
    return toUtc(*civil);
}

} // namespace

std::string JsonString(std::string_view utf8) {
    std::string s = "\"";
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char ch = utf8[i];
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            s += '\\';
            s += ch;
        } else if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            s += esc;
        } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // A C1 control: escaped, so that nothing downstream acts on it.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
            s += esc;
        } else {
            // Every other byte, multibyte UTF-8 included, is copied unchanged.
            s += ch;
        }
    }
    s += '"';
    return s;
}

std::string BrokerUrl::Display() const {
    std::string s = tls ? "mqtts://" : "mqtt://";
    s += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    s += ":" + std::to_string(port) + "/" + prefix;
    return s;
}

std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string& error) {
    BrokerUrl url;
    std::string_view rest;
    // rfind at position 0 is a starts-with test.
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        url.tls = true;
        rest = text.substr(8);
    } else {
        error = "the broker address must start with mqtt:// or mqtts://";
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Everything after the first '/' is the topic prefix. Trailing slashes are stripped next, so
    // "a/b//" becomes "a/b".
    std::string_view prefix = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);

    // The last '@' ends the user part; for example, u@host:8883 gives user u and authority
    // host:8883.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (user.find(':') != std::string_view::npos) {
            error = "the broker address must not hold a password (it would show in the process list); "
                    "give it in a file (--publish-password-file) or in SPECTR_MQTT_PASSWORD";
            return std::nullopt;
        }
        if (user.empty()) {
            error = "the user name before '@' is empty";
            return std::nullopt;
        }
        for (char c : user)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                error = "the user name holds a control character";
                return std::nullopt;
            }
        url.user = std::string(user);
    }
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "the IPv6 address has no closing ']'";
            return std::nullopt;
        }
        // This is the text inside the brackets only; the port, if any, follows "]:".
        const std::string_view host = authority.substr(1, close - 1);
        if (!IsIpv6Text(host)) {
            error = "\"" + std::string(host) + "\" is not an IPv6 address";
            return std::nullopt;
        }
        url.host = std::string(host);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "unexpected text after the IPv6 address";
                return std::nullopt;
            }
            portText = after.substr(1);
            if (portText.empty()) {
                error = "the port after ':' is missing";
                return std::nullopt;
            }
        }
    } else {
        // Without a colon, the whole authority is the host and portText stays empty.
        const std::size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                error = "the port after ':' is missing";
                return std::nullopt;
            }
        }
        if (host.empty()) {
            error = "the broker's host is missing";
            return std::nullopt;
        }
        if (!IsHostName(host)) {
            error = "\"" + std::string(host) + "\" is not a host name or address";
            return std::nullopt;
        }
        url.host = std::string(host);
    }
    // Sets the default port for the scheme, which is replaced below only when a port was written.
    url.port = url.tls ? kMqttsPort : kMqttPort;
    if (!portText.empty()) {
        unsigned port = 0;
        // The digit and length checks come first, so from_chars sees at most five plain digits.
        // Then 0 and 65536..99999 fail the range test.
        if (!IsDigits(portText) || portText.size() > 5 ||
            std::from_chars(portText.data(), portText.data() + portText.size(), port).ec != std::errc() ||
            port < 1 || port > 65535) {
            error = "the port must be a number from 1 to 65535, not \"" + std::string(portText) + "\"";
            return std::nullopt;
        }
        url.port = static_cast<std::uint16_t>(port);
    }
    // An empty prefix, including one that held only slashes, takes the default.
    if (prefix.empty()) prefix = kDefaultPrefix;
    std::string why;
    if (!IsTopicPrefix(prefix, why)) {
        error = "the topic prefix \"" + std::string(prefix) + "\" " + why;
        return std::nullopt;
    }
    url.prefix = std::string(prefix);
    return url;
}

std::optional<PayloadFormat> ParsePayloadFormat(std::string_view text) {
    if (text == "json") return PayloadFormat::Json;
    if (text == "influx") return PayloadFormat::Influx;
    return std::nullopt;
}

std::optional<std::int64_t> SystemLocalToUtcMs(const CivilTime& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1; // the zone decides; an hour that repeats takes one of its two
    const std::time_t t = std::mktime(&tm);
    // mktime also returns -1 for the second before 1970 UTC, which is a real time near the epoch,
    // so -1 counts as a failure only outside 1969 and 1970.
    if (t == static_cast<std::time_t>(-1) && !(local.year == 1969 || local.year == 1970)) return std::nullopt;
    // The milliseconds are added after the whole seconds; for example, t = 1 and millisecond 250
    // give 1250.
    return static_cast<std::int64_t>(t) * 1000 + local.millisecond;
}

std::string FormatUtcIso8601(std::int64_t utcMs) {
    std::int64_t days = utcMs / 86400000;
    std::int64_t ms = utcMs % 86400000;
    // Floor division handles times before 1970: utcMs = -1 gives days -1 and ms 86399999, which is
    // 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 86400000;
        --days;
    }
    // The OLE epoch is 25569 days before 1970; OleDateToCivil turns days into a date.
    const auto civil = OleDateToCivil(static_cast<double>(days + 25569));
    if (!civil) return {};
    char buf[40];
    // For example, utcMs 90123004 is day 1 and ms 3723004, giving 1970-01-02T01:02:03.004Z.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(civil->year), civil->month,
                  civil->day, static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return buf;
}

std::uint16_t SerialOf(RecordView params) {
    const auto d = params.ValidData();
    // A record with fewer than 9 valid bytes gives serial 0.
    return d.size() >= 9 ? BytesToWord(d[7], d[8]) : 0; // R2: bytes 3 + 2 * 2 and 4 + 2 * 2
}

double MaxFreqOf(RecordView params, double previousMaxFreq) {
    // Runs the full parameter decode with the record's clock frequency and keeps only the maximum
    // frequency.
    return DecodeParamValues(params.ValidData(), ClockOf(params), previousMaxFreq).MaxFreq;
}

std::string StatusTopic(std::string_view prefix, std::string_view serial) {
    // For example, prefix spectr and serial 1234 give spectr/1234/status.
    return std::string(prefix) + "/" + std::string(serial) + "/status";
}

std::string InfluxTag(std::string_view text) {
    std::string s;
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // A comma, equals sign, space or backslash would end or split a tag, so each gets a
        // backslash.
        if (ch == ',' || ch == '=' || ch == ' ' || ch == '\\') {
            s += '\\';
            s += ch;
        } else if (b < 0x20 || b == 0x7F) {
            s += '?'; // a line break would end the line; line protocol has no escape for it
        } else {
            s += ch;
        }
    }
    return s;
}

std::string InfluxString(std::string_view text) {
    std::string s = "\"";
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // In a string field, only the quote and the backslash need escaping.
        if (ch == '"' || ch == '\\') {
            s += '\\';
            s += ch;
        } else if (b < 0x20 || b == 0x7F) {
            s += '?'; // a line break would end the line; line protocol has no escape for it
        } else {
            s += ch;
        }
    }
    s += '"';
    return s;
}

std::optional<Message> FormatRecord(RecordView record, const RecordContext& context, std::string_view prefix,
                                    PayloadFormat format, const LocalToUtcMs& toUtc) {
    const bool params = record.Kind() == kKindParams;
    const bool spectrum = record.Kind() == kKindSpectrum;
    // Only params and spectrum records become messages; other kinds, and spectra whose points
    // cannot be read, give nothing.
    if (!params && !spectrum) return std::nullopt;
    std::optional<SpectrumValues> points;
    if (spectrum) {
        points = SpectrumPoints(record.ValidData());
        if (!points) return std::nullopt;
    }
    ParamValues values;
    if (params) values = DecodeParamValues(record.ValidData(), ClockOf(record), context.maxFreq);
    // A params record supplies its own serial and maximum frequency. A spectrum record takes both
    // from context, and its serial goes into the topic as it stands.
    const std::string serial = params ? std::to_string(values.Serial) : context.serial;
    const double maxFreq = params ? values.MaxFreq : context.maxFreq;
    const std::string deviceId = Cp1251ToUtf8(record.DeviceIdBytes());
    const std::optional<std::int64_t> utcMs = UtcMsOf(record, toUtc);

    Message m;
    m.topic = std::string(prefix) + "/" + serial + (params ? "/params" : "/spectrum");
    std::string& p = m.payload;
    p.reserve(spectrum ? 1600 : 300);
    if (format == PayloadFormat::Json) {
        p += "{\"time\":";
        p += utcMs ? "\"" + FormatUtcIso8601(*utcMs) + "\"" : std::string("null");
        p += ",\"device_id\":" + JsonString(deviceId);
        p += ",\"serial\":" + JsonString(serial);
        p += ",\"port\":";
        if (context.port)
            AppendNumber(p, *context.port);
        else
            p += "null";
        p += ",\"index\":";
        AppendNumber(p, context.index);
        p += context.historical ? ",\"historical\":true" : ",\"historical\":false";
        if (params) {
            p += ",\"flow_m3h\":" + FormatFixed3(values.Flow, ".");
            p += ",\"amplitude\":";
            AppendNumber(p, values.Amplitude);
            p += ",\"freq_percent\":" + FormatFixed3(values.FreqPercent, ".");
            p += ",\"max_freq_hz\":" + FormatFixed3(values.MaxFreq, ".");
        } else {
            p += ",\"freq_step_hz\":";
            // The step is the maximum frequency spread over kSpectrumPoints; without a known
            // maximum, it is null.
            p += maxFreq > 0 ? FormatFixed3(maxFreq / static_cast<double>(kSpectrumPoints), ".") : "null";
            p += ",\"points\":[";
            for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
                if (k) p += ',';
                AppendNumber(p, (*points)[k]);
            }
            p += ']';
        }
        p += '}';
        return m;
    }

    // InfluxDB line protocol: measurement,tags fields timestamp(ns).
    p += params ? "spectr_params" : "spectr_spectrum";
    p += ",serial=" + InfluxTag(serial);
    // Line protocol allows no empty tag value, so an empty device id leaves the tag out.
    if (!deviceId.empty()) p += ",device_id=" + InfluxTag(deviceId);
    if (context.port) {
        p += ",port=";
        AppendNumber(p, *context.port);
    }
    p += ' ';
    if (params) {
        p += "flow_m3h=" + FormatFixed3(values.Flow, ".");
        p += ",amplitude=";
        AppendNumber(p, values.Amplitude);
        // The i suffix marks amplitude as an integer field. The points and the index get the same
        // suffix, with the index's i written together with the historical field.
        p += "i,freq_percent=" + FormatFixed3(values.FreqPercent, ".");
        p += ",max_freq_hz=" + FormatFixed3(values.MaxFreq, ".");
    } else {
        // Line protocol has no null, so an unknown maximum gives a step of 0.
        p += "freq_step_hz=" + FormatFixed3(maxFreq > 0 ? maxFreq / static_cast<double>(kSpectrumPoints) : 0.0, ".");
        for (std::size_t k = 0; k < kSpectrumPoints; ++k) {
            p += ",p";
            // Point fields are numbered from 1, so p1 is the first point.
            AppendNumber(p, k + 1);
            p += '=';
            AppendNumber(p, (*points)[k]);
            p += 'i';
        }
    }
    p += ",index=";
    AppendNumber(p, context.index);
    p += context.historical ? "i,historical=true" : "i,historical=false";
    if (utcMs) {
        p += ' ';
        // Line-protocol timestamps are in nanoseconds; with no known time, the timestamp is left
        // out.
        AppendNumber(p, *utcMs * 1'000'000);
    }
    p += '\n';
    return m;
}

std::string EncodeCursor(const Cursor& c) {
    // The text is versioned: a header line, the target line and the acked count, each ending in a
    // newline.
    std::string s = "spectr-publish-cursor 1\ntarget ";
    s += c.target;
    s += "\nacked ";
    AppendNumber(s, c.acked);
    s += "\n";
    return s;
}

std::optional<Cursor> DecodeCursor(std::string_view text) {
    constexpr std::string_view kHead = "spectr-publish-cursor 1\ntarget ";
    if (text.rfind(kHead, 0) != 0) return std::nullopt;
    text.remove_prefix(kHead.size());
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    Cursor c;
    // The target is everything up to the first newline after the header.
    c.target = std::string(text.substr(0, nl));
    text.remove_prefix(nl + 1);
    constexpr std::string_view kAcked = "acked ";
    // At least one digit must come before the final newline. The number runs up to that newline,
    // so any text after it fails.
    if (text.rfind(kAcked, 0) != 0 || text.size() < kAcked.size() + 2 || text.back() != '\n') return std::nullopt;
    const std::string_view number = text.substr(kAcked.size(), text.size() - kAcked.size() - 1);
    // The number may have at most 19 plain digits and no sign.
    if (!IsDigits(number) || number.size() > 19) return std::nullopt;
    std::from_chars(number.data(), number.data() + number.size(), c.acked);
    return c;
}

} // namespace spectr::publish
