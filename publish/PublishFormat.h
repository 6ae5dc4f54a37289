#pragma once
// Publishing records to an MQTT broker: the parts without any network or toolkit — the broker
// address, the messages (JSON or InfluxDB line protocol) made from a log record, and the
// cursor file that remembers how far publishing got.
//
// Topics: PREFIX/<serial>/params, PREFIX/<serial>/spectrum, PREFIX/<serial>/status.

#include "record/MeasureRecord.h"
#include "record/OleDate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace spectr::publish {

// A JSON string literal of UTF-8 text: quotes, backslashes and control characters (C0, DEL
// and C1) escaped.
std::string JsonString(std::string_view utf8);

// mqtt://[user@]HOST[:PORT]/PREFIX or mqtts://...; HOST a name, an IPv4 address or [IPv6].
struct BrokerUrl {
    bool tls = false;
    std::string user;   // empty: no user name
    std::string host;   // without brackets
    std::uint16_t port = 0;
    std::string prefix; // topic levels, without leading or trailing '/'
    // The address without the user: mqtt://host:1883/prefix (for messages and the cursor).
    std::string Display() const;
};

inline constexpr std::uint16_t kMqttPort = 1883;
inline constexpr std::uint16_t kMqttsPort = 8883;
inline constexpr std::string_view kDefaultPrefix = "spectr";

// Empty, with `error` set to a sentence, for anything else. A password in the address
// (user:secret@) is refused: it would show in the process list and the shell's history.
std::optional<BrokerUrl> ParseBrokerUrl(std::string_view text, std::string& error);

enum class PayloadFormat { Json, Influx };
std::optional<PayloadFormat> ParsePayloadFormat(std::string_view text);

// Local civil time (as records carry it) to milliseconds since 1970-01-01 UTC. Empty when
// the time does not exist in the zone.
using LocalToUtcMs = std::function<std::optional<std::int64_t>(const CivilTime&)>;
// The machine's time zone (the recorder's: records carry its local time).
std::optional<std::int64_t> SystemLocalToUtcMs(const CivilTime& local);

// "2026-12-14T17:05:09.250Z"
std::string FormatUtcIso8601(std::int64_t utcMs);

// What the publisher knows about a record beyond its bytes.
struct RecordContext {
    std::uint64_t index = 0;        // in the log, from 0
    bool historical = false;        // published from the backlog, not as it was written
    std::optional<int> port;        // the agent's port the meter hangs on, when known
    std::string serial;             // R2 of the meter's parameter record ("unknown" before one)
    double maxFreq = 0.0;           // Hz, from the last parameter record; 0 unknown
};

struct Message {
    std::string topic;
    std::string payload;
};

// The message for one record: PREFIX/<serial>/params or .../spectrum. Empty for a record of
// another kind or a spectrum record too short to hold its points (nothing to publish).
// A parameter record's decoded values come from the record itself (its device ID gives the
// clock); `context.maxFreq` is the frequency before it (kept when R3 selects none).
std::optional<Message> FormatRecord(RecordView record, const RecordContext& context, std::string_view prefix,
                                    PayloadFormat format, const LocalToUtcMs& toUtc);

// PREFIX/<serial>/status; the payloads are "online" and "offline".
std::string StatusTopic(std::string_view prefix, std::string_view serial);

// The serial number a parameter record carries (R2), and the frequency it selects given the
// one before it.
std::uint16_t SerialOf(RecordView params);
double MaxFreqOf(RecordView params, double previousMaxFreq);

// The cursor file beside a log: how many records from the start of the log the broker has
// acknowledged, and for which target (a different broker or prefix starts from the beginning).
struct Cursor {
    std::string target;        // BrokerUrl::Display()
    std::uint64_t acked = 0;   // records 0 .. acked-1 are acknowledged
};
std::string EncodeCursor(const Cursor& c);
// Empty for a file that is not a cursor (damaged, or another program's).
std::optional<Cursor> DecodeCursor(std::string_view text);

// Escaping for InfluxDB line protocol.
std::string InfluxTag(std::string_view text);    // tag keys and values: ',', '=', ' ' escaped
std::string InfluxString(std::string_view text); // a string field value, quotes included

} // namespace spectr::publish
