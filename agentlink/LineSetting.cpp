/*
 * Converts between the four usual line names and the parity, stop bits and bits per character that
 * the agent's line settings take, in both directions.
 */
#include "agentlink/LineSetting.h"

namespace agentlink {

std::optional<TLineSetting> LineSettingFrom(std::string_view name) {
    using P = TFormAgent::TParity;
    // BitsPerChar counts start, 8 data, parity and stop bits: 8N1 is 1+8+0+1 = 10, 8E1 and 8O1 are
    // 1+8+1+1 = 11, 8N2 is 1+8+0+2 = 11.
    if (name == "8N1") return TLineSetting{std::string(name), P::None, 1, 10};
    if (name == "8E1") return TLineSetting{std::string(name), P::Even, 1, 11};
    if (name == "8O1") return TLineSetting{std::string(name), P::Odd, 1, 11};
    if (name == "8N2") return TLineSetting{std::string(name), P::None, 2, 11};
    return std::nullopt;
}

// Any other combination, PortDefault or stop bits 0 included, falls through to "8N1".
std::string LineSettingName(TFormAgent::TParity parity, int stopBits) {
    using P = TFormAgent::TParity;
    if (parity == P::Even && stopBits == 1) return "8E1";
    if (parity == P::Odd && stopBits == 1) return "8O1";
    if (parity == P::None && stopBits == 2) return "8N2";
    return "8N1";
}

const std::vector<std::string>& LineSettingNames() {
    static const std::vector<std::string> names{"8N1", "8E1", "8O1", "8N2"};
    return names;
}

} // namespace agentlink
