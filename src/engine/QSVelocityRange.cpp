#include "QSVelocityRange.h"

#include <algorithm>

void QSVelocityRange::set (int lowest, int highest) noexcept
{
    lowest = std::clamp (lowest, 0, maxVelocity);
    highest = std::clamp (std::max (lowest, highest), 0, maxVelocity);

    lowestVelocity.store (lowest, std::memory_order_relaxed);
    highestVelocity.store (highest, std::memory_order_relaxed);
    // The same double-to-float rounding as the voice's velocity, so that a note of velocity
    // lowest compares equal to the bound rather than a rounding step below it.
    low.store ((float) toNoteVelocity (lowest), std::memory_order_relaxed);
    limit.store (highest >= maxVelocity ? 2.0f : (float) toNoteVelocity (highest + 1), std::memory_order_relaxed);
}
