/*
 * Smooths one channel sample by sample, keeping its last output as state and deriving both
 * coefficients from cutoff and sample rate.
 */
#pragma once

#include <algorithm>
#include <cmath>

/*
    One channel of a gentle one-pole low-pass: y = x * a0 + b1 * z1.
*/
class QSOnePoleLowPass
{
public:
    void setSampleRate (float rate) noexcept
    {
        /* The coefficients depend on the rate, so they are recomputed even when the cutoff stays
           the same. */
        sampleRate = rate > 0.0f ? rate : 44100.0f;
        maxCutoff = sampleRate * 0.5f;
        computeCoefficients();
    }

    void setCutoff (double hz) noexcept
    {
        if (hz == cutoff)
            return;

        cutoff = std::isfinite (hz) ? std::min ((double) maxCutoff, std::max (1.0, hz)) : 1.0;
        computeCoefficients();
    }

    double getCutoff() const noexcept { return cutoff; }

    float processSample (float x) noexcept
    {
        const double y = (double) x * a0 + b1 * z1;
        /* Flushes a fading tail to zero before it becomes denormal. */
        z1 = std::abs (y) < 1.0e-30 ? 0.0 : y;
        return (float) y;
    }

private:
    void computeCoefficients() noexcept
    {
        constexpr double twoPi = 6.283185307179586;
        b1 = std::exp (-twoPi * cutoff / (double) sampleRate);
        /* The two sum to 1, so a constant input passes at unchanged level. */
        a0 = 1.0 - b1;
    }

    float sampleRate = 44100.0f;
    float maxCutoff = 22050.0f;
    double cutoff = 22050.0;
    double a0 = 1.0;
    double b1 = 0.0;
    double z1 = 0.0;
};
