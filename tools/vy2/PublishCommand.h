#pragma once
// `vy2 publish LOG... --publish URL`: publishes existing logs to an MQTT broker (a backfill),
// each from where its cursor file says publishing got.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace spectr::vy2 {

extern const std::string_view kPublishHelp;

// `args` as Run gets them ("publish" first). Exit codes as the other commands.
int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace spectr::vy2
