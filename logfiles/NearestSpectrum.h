#pragma once
// Which spectrum record stands for a place in a log. A recording alternates spectrum and
// parameter records, so the record at a given number may be either; the spectrum shown for it
// is the nearest spectrum record, the earlier one of two as near. The window (opening a log,
// the reference curve) and `vy2 plot` choose by this one rule.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

namespace spectr {

// The spectrum record nearest to record `index` of a log of `count` records, the earlier one
// of two as near; `isSpectrum(i)` tells whether record i is one (it may throw: a read error
// ends the search). Records further than `maxDistance` from `index` are not looked at.
// Nothing when no spectrum record was found, or `index` is not below `count`.
std::optional<std::uint64_t> NearestSpectrum(std::uint64_t index, std::uint64_t count,
                                             const std::function<bool(std::uint64_t)>& isSpectrum,
                                             std::uint64_t maxDistance = std::numeric_limits<std::uint64_t>::max());

} // namespace spectr
