#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The plucked string behind the "pluck" waveform: a Karplus-Strong loop.

    A burst of up to 128 samples (a triangle pulse mixed with decaying noise) is fed into a
    4096-sample circular delay line. Each sample, the line is read one period back at a fractional
    delay by third-order Lagrange interpolation, passed through a one-pole averaging low-pass
    (dampingCoefficient) and a loop gain (decayGain), and written back. A slow follower of the
    output level switches the string off at a 1024-sample boundary once it has died away, after
    which a sample costs a single test.

    The period glides towards a new frequency by 0.1 % per sample, so bends and glides do not
    click. decayGain is computed from the frequency known when the damping is set; the oscillator
    player sets the damping before the note's frequency, as the instrument's strings were voiced.
*/
class PluckString
{
public:
    static constexpr int delayLineSize = 4096;
    static constexpr int burstSize = 128;

    PluckString();

    /** d in 0..1 (the caller clamps): heavier low-pass and slower decay as d rises. */
    void setDamping (float d);

    /** Ignored unless 0 < f < sampleRate / 2; does not recompute decayGain. */
    void setFrequency (float f);

    void setNoiseMix (float mix);
    void setSampleRate (double rate);

    /** Fills the burst for the current period and starts the string (velocity 0..1). The delay
        line is not cleared: exciting a ringing string adds to it. */
    void excite (float velocity);

    /** One sample of the string; input is added into the loop. */
    float tick (float input);

    /** Clears the line and the burst and silences the string; tuning and damping stay. */
    void reset();

    /** The line's content the given number of samples ago (2..4095), without changing state. */
    float readInterpolated (float delay) const;

    bool isActive() const noexcept { return active; }
    float getCurrentDelay() const noexcept { return currentDelay; }
    float getTargetDelay() const noexcept { return targetDelay; }
    float getDampingCoefficient() const noexcept { return dampingCoefficient; }
    float getDecayGain() const noexcept { return decayGain; }
    float getNoiseMix() const noexcept { return noiseMix; }
    float getFrequency() const noexcept { return frequency; }
    int getWriteIndex() const noexcept { return writeIndex; }
    const std::array<float, burstSize>& getBurst() const noexcept { return burst; }

private:
    static constexpr int indexMask = delayLineSize - 1;

    std::array<float, delayLineSize> delayLine {};
    int writeIndex = 0;
    float currentDelay = 100.0f;
    float targetDelay = 100.0f;
    float previousSample = 0.0f;
    float dampingCoefficient = 0.5f;
    float decayGain = 0.999f;
    std::array<float, burstSize> burst {};
    int burstIndex = 0;
    bool burstActive = false;
    float frequency = 220.0f;
    float noiseMix = 1.0f;
    bool active = false;
    float level = 0.0f;
    double sampleRate = 44100.0;
};
