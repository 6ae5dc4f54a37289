#pragma once
// The failure of a text-to-integer conversion. The message is the one the user sees in the
// application's error box, so it is fixed: "'<text>' is not a valid integer value."

#include <stdexcept>
#include <string>

namespace spectr {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace spectr
