/*
 * Finds the nearest spectrum record by probing record numbers outwards from index. It never probes
 * outside 0 to count-1 and stops at the first hit.
 */
#include "logfiles/NearestSpectrum.h"

namespace spectr {

std::optional<std::uint64_t> NearestSpectrum(std::uint64_t index, std::uint64_t count,
                                             const std::function<bool(std::uint64_t)>& isSpectrum,
                                             std::uint64_t maxDistance) {
    if (index >= count)
        return std::nullopt;
    if (isSpectrum(index))
        return index;
    // Outwards from `index`, the earlier side first at each distance.
    for (std::uint64_t d = 1; d <= maxDistance && (d <= index || d < count - index); ++d) {
        // The loop runs while either side still lies inside the log: with index 2 and count 5, d 1
        // probes 1 then 3, d 2 probes 0 then 4, and d 3 ends it.
        if (d <= index && isSpectrum(index - d))
            return index - d;
        if (d < count - index && isSpectrum(index + d))
            return index + d;
    }
    return std::nullopt;
}

} // namespace spectr
