#pragma once

#include "QSModulatableProcessorBase.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/*
    Scales the signal by a linear level (0..8). The level is an atomic written by
    updateFromSettings; the gain stage is only touched on the audio thread.
*/
class QSGainProcessor : public QSModulatableProcessorBase
{
public:
    QSGainProcessor();

    const juce::String getName() const override { return "Gain"; }

    /** [message] */
    void updateFromSettings() override;
    /** [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** [audio] */
    void reset() override;

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    static float clampLevel (float value) noexcept;

    /** The linear level from the setting. */
    std::atomic<float> level { -1.0f };

private:
    juce::dsp::Gain<float> gain;
    bool modulationActive = false;
    float modulatedLevel = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSGainProcessor)
};
