#pragma once
// The window-message protocol between a client and its agent, both sides: message names,
// sub-codes, field packing, error types. wParam and lParam are 32-bit; "bits 24–31" is the
// most significant byte. The one definition: the agent, the agent link and the tests use it.

#include <cstddef>
#include <cstdint>

namespace wire {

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
    // Extensions (an agent without them ignores them; see docs/agent.md). Each is answered
    // with the same sub-code and what is in force, before anything the client asks after it.
    LineSettings = 5,  // client → agent: bits 0–1 parity, 2–3 stop bits (0: the port's own)
    RequestTimeout = 6,  // client → agent: response time-out in ms in lParam (0: the port's)
    // Texts about the ports (agentlink/PortText.h): the client asks with flags in bits 0–7 and
    // gets a description after each port of the list and the reason before each error 1.
    Describe = 7,
    PortDescription = 8,  // agent → client: one piece of a port's description
    PortProblem = 9,      // agent → client: one piece of why the port failed
};

// WM_VYSKINIT sub-code 5, bits 0–7: parity in bits 0–1, stop bits in bits 2–3.
enum class LineParity : std::uint8_t { None = 0, Even = 1, Odd = 2, PortDefault = 3 };
inline constexpr std::uint8_t packLine(std::uint8_t parity, std::uint8_t stopBits) {
    return std::uint8_t((parity & 3) | (stopBits & 3) << 2);
}
inline constexpr std::uint8_t lineParity(std::uint8_t bits) { return bits & 3; }
inline constexpr std::uint8_t lineStopBits(std::uint8_t bits) { return (bits >> 2) & 3; }
// The longest response time-out a client may ask for, ms (as vyagent.ini allows).
inline constexpr std::uint32_t kMaxTimeoutMs = 600000;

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

} // namespace wire
