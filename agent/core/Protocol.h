#pragma once
// The agent's side of the window-message protocol: message names, field packing, error
// types. wParam and lParam are 32-bit; "bits 24–31" is the most significant byte.

#include <cstdint>

namespace agent {

inline constexpr const char* kMsgInit = "WM_VYSKINIT";
inline constexpr const char* kMsgSendString = "WM_VYSKSENDSTRING";
inline constexpr const char* kMsgRegistration = "WM_VYSKREGISTRATION";
inline constexpr const char* kMsgError = "WM_VYSKERROR";

// Sub-codes of WM_VYSKINIT (wParam bits 16–23).
enum class InitCode : std::uint8_t {
    Registration = 0,  // agent → client: device number in bits 24–31, agent handle in lParam
    SetPort = 1,       // client → agent: port in bits 8–15, baud rate in lParam
    PortSettings = 2,  // client asks; agent reports port in bits 8–15, baud rate in lParam
    PortList = 3,      // client asks; agent sends one message per port, number in lParam
};

// WM_VYSKERROR types (wParam bits 0–7).
enum class ErrorType : std::uint8_t {
    PortOpen = 1,    // the port cannot be opened (or refuses the line settings)
    NoAnswer = 2,    // no first byte within the response time-out
    PortFailed = 3,  // the port failed during the exchange, or the reply was unusable
    BadRequest = 4,  // the request was not a valid frame
};

inline constexpr std::uint8_t byte3(std::uint32_t v) { return std::uint8_t(v >> 24); }
inline constexpr std::uint8_t byte2(std::uint32_t v) { return std::uint8_t(v >> 16); }
inline constexpr std::uint8_t byte1(std::uint32_t v) { return std::uint8_t(v >> 8); }
inline constexpr std::uint8_t byte0(std::uint32_t v) { return std::uint8_t(v); }
inline constexpr std::uint32_t pack(std::uint8_t b3, std::uint8_t b2, std::uint8_t b1, std::uint8_t b0) {
    return std::uint32_t(b3) << 24 | std::uint32_t(b2) << 16 | std::uint32_t(b1) << 8 | b0;
}

// Chunk count and chunk number are one byte each: 255 chunks of 4 bytes.
inline constexpr std::size_t kMaxFrameBytes = 255 * 4;

} // namespace agent
