#include "PluckString.h"

#include <cmath>

namespace
{
/** The noise of the burst: 15-bit values 0..32767 from the linear congruential step of the
    platform C library the strings were voiced with. std::rand is not used: glibc's rand() takes a
    process-wide lock (this runs on the audio thread) and returns 31-bit values, which would make
    the noise thousands of times too loud. The state is the calling thread's own. */
int nextBurstRandom() noexcept
{
    thread_local juce::uint32 state = 1;
    state = state * 214013u + 2531011u;
    return (int) ((state >> 16) & 0x7fffu);
}

/** Third-order Lagrange interpolation at nodes -1, 0, 1, 2, evaluated at fr. */
float lagrange (float v0, float v1, float v2, float v3, float fr) noexcept
{
    return v0 * (-fr * (fr - 1.0f) * (fr - 2.0f) / 6.0f) + v1 * ((fr + 1.0f) * (fr - 1.0f) * (fr - 2.0f) / 2.0f)
           + v2 * (-(fr + 1.0f) * fr * (fr - 2.0f) / 2.0f) + v3 * ((fr + 1.0f) * fr * (fr - 1.0f) / 6.0f);
}
} // namespace

PluckString::PluckString() = default;

void PluckString::setDamping (float d)
{
    dampingCoefficient = juce::jlimit (0.05f, 0.95f, 0.05f + 0.95f * d);
    decayGain = juce::jlimit (0.93f, 0.99999f, std::pow (0.93f + 0.0699f * d, 0.5f * 165.0f / juce::jmax (frequency, 1.0f)));
}

void PluckString::setFrequency (float f)
{
    if (f > 0.0f && (double) f < sampleRate / 2.0)
    {
        frequency = f;
        targetDelay = juce::jlimit (2.0f, (float) (delayLineSize - 1), (float) (sampleRate / (double) f));
    }
}

void PluckString::setNoiseMix (float mix)
{
    noiseMix = juce::jlimit (0.0f, 1.0f, mix);
}

void PluckString::setSampleRate (double rate)
{
    sampleRate = rate;
}

void PluckString::excite (float velocity)
{
    const auto a = juce::jlimit (0.0f, 1.0f, velocity);
    const auto count = juce::jlimit (10, burstSize, (int) (targetDelay * 1.5f));

    for (int i = 0; i < burstSize; ++i)
    {
        if (i < count)
        {
            const auto t = (float) i / (float) count;
            const auto triangle = a * (t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t);
            const auto noise = (2.0f * (float) nextBurstRandom() / 32767.0f - 1.0f) * a * (1.0f - t) * 2.0f;
            burst[(size_t) i] = (1.0f - noiseMix) * triangle + noiseMix * noise;
        }
        else
        {
            burst[(size_t) i] = 0.0f;
        }
    }

    level = a;
    currentDelay = targetDelay;
    burstIndex = 0;
    burstActive = true;
    active = true;
}

float PluckString::readInterpolated (float delay) const
{
    const auto d = (int) delay;
    const auto fr = delay - (float) d;
    const auto base = writeIndex - d + 1;

    return lagrange (delayLine[(size_t) (base & indexMask)], delayLine[(size_t) ((base - 1) & indexMask)],
                     delayLine[(size_t) ((base - 2) & indexMask)], delayLine[(size_t) ((base - 3) & indexMask)], fr);
}

float PluckString::tick (float input)
{
    if (!active)
        return 0.0f;

    currentDelay += (targetDelay - currentDelay) * 0.001f;

    float e = 0.0f;

    if (burstActive)
    {
        e = burst[(size_t) burstIndex];

        if (++burstIndex >= burstSize)
            burstActive = false;
    }

    const auto y = readInterpolated (currentDelay);
    const auto c = dampingCoefficient;
    const auto out = (c * previousSample + y) * decayGain / (1.0f + c);
    previousSample = y;

    delayLine[(size_t) writeIndex] = e + input + out * 0.9995f;
    writeIndex = (writeIndex + 1) & indexMask;

    level = std::abs (out) * 0.001f + level * 0.999f;

    if ((writeIndex & 1023) == 0 && level < 0.00001f)
        active = false;

    return out;
}

void PluckString::reset()
{
    delayLine.fill (0.0f);
    burst.fill (0.0f);
    writeIndex = 0;
    previousSample = 0.0f;
    burstIndex = 0;
    level = 0.0f;
    burstActive = false;
    active = false;
}
