#pragma once

#include "QSOscillator.h"
#include "QSWaveTables.h"

/** Reads one family of tables of halving sizes (the sampler's saw or square tables), choosing per
    frequency the largest table whose size does not exceed one period in samples, so that high
    notes read a coarser table instead of skipping over table samples. The tables are not owned.

    setFrequency runs before every output sample and returns at once while the frequency and rate
    stay the same. When the level changes, the phase is scaled by the ratio of the sizes, so the
    position within the waveform is kept.
*/
class SteppedWavetableOscillator : public QSOscillator
{
public:
    explicit SteppedWavetableOscillator (const QSWaveTables::TableSet& levels);

    void setFrequency (float frequency, float sampleRate) override;
    void reset() override;
    float getNextSample() override;
    void skip (int numSamples) override;

    int getLevel() const noexcept { return level; }
    int getTableSize() const noexcept { return size; }
    float getPhase() const noexcept { return phase; }

private:
    static constexpr int numLevels = QSWaveTables::numTableLevels;

    std::array<const float*, (size_t) numLevels> tables;
    std::array<int, (size_t) numLevels> sizes;
    int size;
    float phase = 0.0f;
    float increment = 0.0f;
    float lastFrequency = 0.0f;
    float lastRate = 0.0f;
    int level = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SteppedWavetableOscillator)
};
