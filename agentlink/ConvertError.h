#pragma once
// The integer-conversion failure: a text that should hold a number does not.
//
// Thrown where a text becomes an integer (hexadecimal request digits in the agent link,
// numbers typed by the user); the application's central guard shows what() in a message box.

#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& message) : std::runtime_error(message) {}

    // "'12G4' is not a valid integer value." — the rejected text in quotes, full stop added.
    static EConvertError invalidInteger(const std::string& text) {
        return EConvertError("'" + text + "' is not a valid integer value.");
    }
};
