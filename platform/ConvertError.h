#pragma once
// The platform's integer-conversion failure (StrToInt and the agent link's hex chunks alike). The message is the one the user sees in the
// application's error box, so it is fixed: "'<text>' is not a valid integer value."

#include <stdexcept>
#include <string>

namespace spectr {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace spectr
