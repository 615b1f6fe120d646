#pragma once

#include "PluckString.h"
#include "QSOscillator.h"

/** The oscillator of the "pluck" waveform: a plucked string (see PluckString) that the player
    sets up per note (damping, noise mix, frequency, reset, excite) and then ticks once per output
    sample. It ends itself when the string has died away and is silent until excited again. */
class GayageumPluckOscillator : public QSOscillator
{
public:
    GayageumPluckOscillator();

    void setFrequency (float frequency, float sampleRate) override;
    void reset() override;
    float getNextSample() override;
    void skip (int numSamples) override;
    void excite (float velocity) override;

    void setDamping (float damping);
    void setNoiseMix (float mix);

    const PluckString& getString() const noexcept { return string; }

private:
    PluckString string;
    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GayageumPluckOscillator)
};
