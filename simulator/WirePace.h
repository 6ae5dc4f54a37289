#pragma once
// The pace of a serial line, for a simulator that writes to a pseudo-terminal (which delivers
// whatever it is given at once): when a real meter's reply would start and when each of its bytes
// would have left the wire. Toolkit-free; times are microseconds of any monotonic clock.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

// 8N1 and the other framings this meter speaks: 10 bits a character.
// 9600 baud: 1041.7 us a character; 115200 baud: 86.8 us.
double charTimeUs(std::uint32_t baud);

struct ReplySchedule {
    double startUs = 0; // the reply's first bit leaves the meter
    double charUs = 0;  // time of one character on the wire

    // When byte i (from 0) has left completely: start + (i + 1) characters.
    double byteDoneUs(std::size_t i) const;
    // How many of a reply's `size` bytes have left completely by `nowUs` (0..size).
    std::size_t bytesDue(double nowUs, std::size_t size) const;
};

// The least silence between two RTU frames: 3.5 characters, and 1750 us at rates above 19200
// baud, where the character time no longer sets it. 9600 baud: 3645.8 us. 0 at baud 0.
double rtuFrameGapUs(std::uint32_t baud);

// A request whose first byte reached us at `requestStartUs` ends on a real line only after its own
// time on the wire, and the meter cannot answer before it has heard the end and kept the silence
// between frames (`gapUs`; none given: the RTU minimum at that baud); it answers then, or now if
// that is later, plus its own `extraDelayUs`. A baud of 0 means no pacing: start now, every
// byte due at once.
ReplySchedule scheduleReply(double requestStartUs, double nowUs, std::size_t requestBytes,
                            std::uint32_t baud, double extraDelayUs = 0,
                            std::optional<double> gapUs = std::nullopt);

} // namespace sim
