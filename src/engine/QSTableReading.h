#pragma once

#include <cmath>

/** The phase arithmetic shared by the table oscillators. */
namespace QSTableReading
{
/** Brings a phase into 0 <= phase < size. Any increment is allowed, negative or larger than the
    table (a frequency at or above the sample rate, or below zero); a phase that is not finite
    restarts at 0, so a table is never read outside its samples. */
inline float wrapPhase (float phase, float size) noexcept
{
    if (phase >= size)
    {
        phase -= size;

        if (phase >= size)
            phase = std::fmod (phase, size);
    }
    else if (phase < 0.0f)
    {
        phase += size;

        if (phase < 0.0f)
            phase = std::fmod (phase, size) + size;
    }

    // Rounding can land exactly on size; NaN fails both tests.
    if (!(phase >= 0.0f && phase < size))
        phase = 0.0f;

    return phase;
}

/** Linear interpolation between table[i] and table[i + 1]; the table carries a guard sample at
    index size, and the phase must lie in 0 <= phase < size. */
inline float readInterpolated (const float* table, float phase) noexcept
{
    const auto index = (int) phase;
    const auto a = table[index];
    return a + (table[index + 1] - a) * (phase - (float) index);
}
} // namespace QSTableReading
