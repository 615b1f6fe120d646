#pragma once

#include "QSOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Reads one wave table (usually the sampler's sine table) at a phase increment set from the
    frequency, interpolating linearly. The table is not owned and must outlive the oscillator. */
class WavetableOscillator : public QSOscillator
{
public:
    /** table: one channel of N samples followed by a guard sample equal to the first. */
    explicit WavetableOscillator (const juce::AudioBuffer<float>& table);

    void setFrequency (float frequency, float sampleRate) override;
    void reset() override;
    float getNextSample() override;
    void skip (int numSamples) override;

    float getPhase() const noexcept { return phase; }
    int getTableSize() const noexcept { return size; }

private:
    const float* table;
    int size;
    float phase = 0.0f;
    float increment = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableOscillator)
};
