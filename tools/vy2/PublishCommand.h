#pragma once
// `vy2 publish LOG... --publish URL`: publishes existing logs to an MQTT broker (a backfill),
// each from where its cursor file says publishing got.

#include "publish/Publisher.h"
#include "tools/vy2/RecordCommand.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spectr::vy2 {

extern const std::string_view kPublishHelp;

// `args` as Run gets them ("publish" first). Exit codes as the other commands.
int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The publishing options of `args`: empty with `usage` set for a bad command line, or with
// `failure` set when the password file cannot be read. The password comes from
// --publish-password-file or the environment variable SPECTR_MQTT_PASSWORD.
std::optional<publish::PublishOptions> PublishOptionsFrom(const BrokerArgs& args, std::string& usage,
                                                          std::string& failure);

} // namespace spectr::vy2
