/*
 * Derives character and frame-gap times from a baud rate and plans a reply's timing with them:
 * scheduleReply puts the start after the request's end plus the gap, and the resulting
 * ReplySchedule tells when each reply byte is done and how many are due at a given time.
 */
#include "simulator/WirePace.h"

#include <algorithm>
#include <cmath>

namespace sim {

double charTimeUs(std::uint32_t baud) {
    return baud == 0 ? 0.0 : 10.0 * 1e6 / static_cast<double>(baud);
}

double ReplySchedule::byteDoneUs(std::size_t i) const {
    return startUs + static_cast<double>(i + 1) * charUs;
}

std::size_t ReplySchedule::bytesDue(double nowUs, std::size_t size) const {
    if (charUs <= 0) return size;
    // Example: start 1000, 100 us a character, now 1350 gives floor(3.5) = 3 bytes due.
    if (!(nowUs >= startUs)) return 0; // NaN too
    const double done = std::floor((nowUs - startUs) / charUs);
    return done >= static_cast<double>(size) ? size : static_cast<std::size_t>(done);
}

double rtuFrameGapUs(std::uint32_t baud) {
    if (baud == 0) return 0.0;
    return baud > 19200 ? 1750.0 : 3.5 * charTimeUs(baud);
}

ReplySchedule scheduleReply(double requestStartUs, double nowUs, std::size_t requestBytes,
                            std::uint32_t baud, double extraDelayUs, std::optional<double> gapUs) {
    const double charUs = charTimeUs(baud);
    if (charUs <= 0) return {nowUs + std::max(0.0, extraDelayUs), charUs};
    const double heard = requestStartUs + static_cast<double>(requestBytes) * charUs;
    const double gap = std::max(0.0, gapUs.value_or(rtuFrameGapUs(baud)));
    return {std::max(heard + gap, nowUs) + std::max(0.0, extraDelayUs), charUs};
}

} // namespace sim
