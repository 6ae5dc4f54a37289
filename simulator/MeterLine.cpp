/*
 * Parses command-line meter descriptions into MeterSetup values and routes request frames on one
 * simulated line to the FlowMeter whose address matches, along with any fixed baud rate and
 * parity. MeterLine owns one FlowMeter per setup, built in list order. respond, at and describe
 * all walk that list front to back, so with duplicate addresses the first suitable entry wins.
 * lastDelayMs_ carries the chosen meter's extra delay from respond to the caller.
 */
#include "simulator/MeterLine.h"

#include <cstdlib>

namespace sim {
namespace {

// Always yields at least one part: an empty string gives one empty part, and "a::b" gives an empty
// middle part that the later digit checks reject.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::optional<unsigned long> whole(const std::string& s, unsigned long lo, unsigned long hi) {
    // Nine digits keep the value below 10^9, so strtoul cannot overflow even a 32-bit unsigned
    // long; signs, spaces and other non-digits are refused before conversion.
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    const unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

} // namespace

std::optional<MeterSetup> parseMeterSetup(const std::string& text, const FlowMeterConfig& base, std::string* why) {
    auto fail = [&](const std::string& w) -> std::optional<MeterSetup> {
        if (why) *why = w;
        return std::nullopt;
    };
    const auto parts = split(text, ':');
    if (parts.size() < 2 || parts.size() > 4) return fail("a meter is ADDRESS:VARIANT[:BAUD[:PARITY]]");
    MeterSetup m;
    m.config = base;
    const auto address = whole(parts[0], 1, 247);
    if (!address) return fail("the address must be 1..247");
    m.config.address = std::uint8_t(*address);
    std::string v = parts[1];
    // Accepts "V03", "v03" or just "3": the prefix is stripped only when it is V or v followed by
    // 0.
    if (v.size() == 3 && (v[0] == 'V' || v[0] == 'v') && v[1] == '0') v = v.substr(2);
    if (v.size() != 1 || v[0] < '1' || v[0] > '4') return fail("the variant must be V01, V02, V03 or V04");
    m.config.variant = Variant(v[0] - '0');
    if (parts.size() >= 3) {
        const auto baud = whole(parts[2], 50, 4000000);
        if (!baud) return fail("the baud rate must be 50..4000000");
        m.baud = std::uint32_t(*baud);
    }
    if (parts.size() == 4) {
        const std::string& p = parts[3];
        if (p.size() != 1 || (p[0] != 'N' && p[0] != 'E' && p[0] != 'O' && p[0] != 'n' && p[0] != 'e' && p[0] != 'o'))
            return fail("the parity must be N, E or O");
        // Clearing bit 0x20 turns lower-case letters into 'N', 'E' or 'O', the form that respond
        // compares against.
        m.parity = char(p[0] & ~0x20);
    }
    return m;
}

MeterLine::MeterLine(const std::vector<MeterSetup>& meters) {
    for (const auto& setup : meters) {
        // Each meter its own noise: with several, the seed moves with the address.
        FlowMeterConfig c = setup.config;
        // Example: with base seed 1, addresses 36 and 17 get seeds 285085 and 134624; a single
        // meter keeps the base seed unchanged.
        if (meters.size() > 1) c.seed = c.seed + 7919u * c.address;
        meters_.push_back({setup, std::make_unique<FlowMeter>(c)});
    }
}

std::optional<std::vector<std::uint8_t>> MeterLine::respond(std::span<const std::uint8_t> request, double t,
                                                            std::uint32_t baud, char parity) {
    // Reset first, so a silent or unmatched request never leaves the previous reply's delay
    // behind.
    lastDelayMs_ = 0;
    for (auto& e : meters_) {
        if (request.empty() || request[0] != e.setup.config.address) continue;
        // A zero baud or NUL parity from the caller, or an unset one on the meter, means no
        // restriction on that side.
        if (baud && e.setup.baud && *e.setup.baud != baud) continue;
        if (parity && e.setup.parity && *e.setup.parity != parity) continue;
        auto reply = e.meter->respond(request, t);
        if (reply) lastDelayMs_ = e.meter->lastExtraDelayMs();
        // The first matching meter ends the search even when it stays silent, so a later entry
        // with the same address is never asked.
        return reply;
    }
    return std::nullopt;
}

const FlowMeter* MeterLine::at(std::uint8_t address) const {
    for (const auto& e : meters_)
        if (e.setup.config.address == address) return e.meter.get();
    return nullptr;
}

std::string MeterLine::describe() const {
    std::string s;
    for (const auto& e : meters_) {
        if (!s.empty()) s += ", ";
        s += std::string(FlowMeter::identification(e.setup.config.variant)) + " at " +
             std::to_string(e.setup.config.address);
        if (e.setup.baud) s += " " + std::to_string(*e.setup.baud) + " baud";
        if (e.setup.parity) s += std::string(" parity ") + *e.setup.parity;
    }
    return s;
}

} // namespace sim
