#pragma once
// Parity and stop bits of a line by their usual names (8N1, 8E1, 8O1, 8N2), as the user chooses
// them and as the agent's line settings extension takes them.

#include "agentlink/FormAgent.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agentlink {

// A line setting by its usual name: 8N1, 8E1, 8O1, 8N2 (8 data bits always).
struct TLineSetting {
    std::string Name;
    TFormAgent::TParity Parity = TFormAgent::TParity::None;
    int StopBits = 1;
    int BitsPerChar = 10;  // start, 8 data, parity, stop bits
};
// The four names; anything else (other case included) gives nothing.
std::optional<TLineSetting> LineSettingFrom(std::string_view name);
// The name of what an agent reported in force ("8N1" for an unknown combination).
std::string LineSettingName(TFormAgent::TParity parity, int stopBits);
// The line settings a scan may try, in their usual order.
const std::vector<std::string>& LineSettingNames();

} // namespace agentlink
