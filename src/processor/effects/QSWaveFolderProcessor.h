#pragma once

#include "QSModulatableProcessorBase.h"

#include <atomic>

/*
    Reflects the driven signal back once at a threshold: x' = x * drive; beyond +-threshold it
    is mirrored at the threshold; then divided by the drive again. The base drive and threshold
    are atomics written by updateFromSettings; modulated values are clamped to the same ranges
    (drive 1..100, threshold 0..1), and a non-finite one falls back to the base value, so the
    output never exceeds the input by more than twice the threshold.
*/
class QSWaveFolderProcessor : public QSModulatableProcessorBase
{
public:
    QSWaveFolderProcessor() = default;

    const juce::String getName() const override { return "WaveFolder"; }

    /** [message] */
    void updateFromSettings() override;
    void prepareToPlay (double, int) override { }

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** One sample folded with the given drive and threshold. [any] */
    static float fold (float x, float drive, float threshold) noexcept;

    std::atomic<float> baseDrive { 1.0f };
    std::atomic<float> baseThreshold { 0.25f };

private:
    static float clampDrive (float value, float fallback) noexcept;
    static float clampThreshold (float value, float fallback) noexcept;

    bool modulationActive = false;
    float drive = 1.0f;
    float threshold = 0.25f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveFolderProcessor)
};
