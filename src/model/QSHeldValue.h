#pragma once

#include <atomic>
#include <cmath>
#include <limits>

/*
    The values a note binding holds ahead of the preset tree: the audio thread stores what the
    binding's write will leave in an element, the engine reads that from the key's block on, and
    the hold is let go once the tree has the write. A float holds nothing while it is NaN, a switch
    while it is below 0.
*/
namespace QSHeldValue
{
/** A float that holds nothing. */
inline constexpr float none = std::numeric_limits<float>::quiet_NaN();

/** The held value, else the one read from the element. [any] */
inline float heldOr (const std::atomic<float>& held, const std::atomic<float>& value) noexcept
{
    const auto h = held.load (std::memory_order_relaxed);
    return std::isnan (h) ? value.load (std::memory_order_relaxed) : h;
}

/** The held switch (1 on, 0 off), else the one read from the element. [any] */
inline bool heldOr (const std::atomic<int>& held, bool value) noexcept
{
    const auto h = held.load (std::memory_order_relaxed);
    return h >= 0 ? h == 1 : value;
}
} // namespace QSHeldValue
