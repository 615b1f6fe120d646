#pragma once

#include "QSModulatableProcessorBase.h"
#include "QSOnePoleLowPass.h"

#include <array>
#include <atomic>

/*
    A one-pole low-pass effect on up to two channels. The base cutoff is stored in an atomic by
    updateFromSettings; the audio thread sets the filters' coefficients before each piece.
*/
class QSOnePoleLowPassFilterProcessor : public QSModulatableProcessorBase
{
public:
    QSOnePoleLowPassFilterProcessor() = default;

    const juce::String getName() const override { return "OnePoleLowPass"; }

    /** [message] */
    void updateFromSettings() override;
    /** [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;

    /** A direct write by a voice's velocity binding; clamped here. [audio] */
    void setCutoff (float hz) noexcept;

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** [audio] */
    double getCutoffInUse() const noexcept { return filters[0].getCutoff(); }

    std::atomic<float> cutoff { 22000.0f };
    std::atomic<float> maxCutoff { 22040.0f };

private:
    float clampCutoff (float hz) const noexcept;

    std::array<QSOnePoleLowPass, 2> filters;
    bool modulationActive = false;
    float modulatedCutoff = 22000.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOnePoleLowPassFilterProcessor)
};
