#pragma once

#include <atomic>

/** A sound's velocity layer: the 7-bit velocities loVel..hiVel, both ends included.

    A voice hands the sounds a note's velocity on its 14-bit scale, w / 16383 with w = v x 128 up
    to 64 and (v - 64) x 8191 / 63 + 8192 above, which is not v / 127: velocity 27 arrives as
    0.2110, a little below 27 / 127. Bounds kept as loVel / 127 would miss a layer at its lower
    end, so the layer keeps them on the voice's scale: from w(loVel) up to, not including,
    w(hiVel + 1). A 14-bit velocity then falls in exactly the layers whose 7-bit range holds the
    velocity it stands for, and a 7-bit velocity v in exactly those with loVel <= v <= hiVel.
*/
class QSVelocityRange
{
public:
    static constexpr int maxVelocity = 127;
    static constexpr int maxFourteenBit = 16383;

    /** [any] The 14-bit value of a 7-bit velocity (clamped to 0..127 first). */
    static constexpr int toFourteenBit (int velocity) noexcept
    {
        const auto v = velocity < 0 ? 0 : (velocity > maxVelocity ? maxVelocity : velocity);
        return v > 64 ? (v - 64) * 8191 / 63 + 8192 : v * 128;
    }

    /** [any] A 7-bit velocity as a voice gives it to the sounds, 0..1. */
    static double toNoteVelocity (int velocity) noexcept { return (double) toFourteenBit (velocity) / maxFourteenBit; }

    /** [message] The layer lowest..highest, each clamped to 0..127; a highest below lowest leaves
        the one velocity lowest. */
    void set (int lowest, int highest) noexcept;

    /** [audio] Whether a note velocity on the voice's scale (0..1) lies in the layer. */
    bool contains (float noteVelocity) const noexcept
    {
        return low.load (std::memory_order_relaxed) <= noteVelocity && noteVelocity < limit.load (std::memory_order_relaxed);
    }

    /** [any] The layer's ends as 7-bit velocities. */
    int getLowest() const noexcept { return lowestVelocity.load (std::memory_order_relaxed); }
    int getHighest() const noexcept { return highestVelocity.load (std::memory_order_relaxed); }

private:
    std::atomic<int> lowestVelocity { 0 }, highestVelocity { maxVelocity };
    // The lower bound and the excluded upper one on the voice's scale; above 1 for hiVel 127.
    std::atomic<float> low { 0.0f }, limit { 2.0f };
};
