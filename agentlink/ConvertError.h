#pragma once
// The integer-conversion failure, one type for the whole program: the agent link throws the
// same EConvertError as the application's own text-to-integer conversion, so one catch and
// one message box serve both. The type itself is a small std-only header.

#include "platform/ConvertError.h"

#include <string>

namespace agentlink {

using spectr::EConvertError;

// "'12G4' is not a valid integer value." — the rejected text in quotes, full stop added.
inline EConvertError invalidInteger(const std::string& text) {
    return EConvertError("'" + text + "' is not a valid integer value.");
}

} // namespace agentlink
