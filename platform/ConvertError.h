#pragma once
// The integer-conversion failure, one type for the whole program: the application's
// text-to-integer conversion and the agent link's hex chunks throw the same EConvertError, so
// one catch and one message box serve both. The message is the one the user sees in the
// application's error box, so it is fixed: "'<text>' is not a valid integer value."

#include <stdexcept>
#include <string>

namespace spectr {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "'12G4' is not a valid integer value." — the rejected text in quotes, full stop added.
inline EConvertError InvalidInteger(const std::string& text) {
    return EConvertError("'" + text + "' is not a valid integer value.");
}

} // namespace spectr
