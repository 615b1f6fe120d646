#pragma once

#include "QSModulatableProcessorBase.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/*
    A phaser: the platform's six-stage all-pass phaser with rate, depth, centre frequency,
    feedback and mix.

    updateFromSettings only stores the clamped values in atomics; the audio thread hands them
    (or a step's modulated values) to the phaser before each piece, so the phaser itself is only
    touched on the audio thread and in prepare. A block without modulation of the phaser runs
    with the setting's values again.

    The stored centre frequency keeps the setting's range (0 .. 22000 Hz), but the phaser only
    works between 20 Hz and 20 kHz (below 0.49 of the sample rate): what it is given is clamped
    to 1 Hz .. that top, and its feedback to 0.99, so that no setting can make it ring without
    bound or compute the logarithm of zero.
*/
class QSPhaserProcessor : public QSModulatableProcessorBase
{
public:
    static constexpr float maxRate = 10.0f;
    static constexpr float maxCentreFrequency = 22000.0f;
    static constexpr float maxFeedbackInUse = 0.99f;

    QSPhaserProcessor() = default;

    const juce::String getName() const override { return "Phaser"; }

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

    /** The centre frequency the phaser was last given. [audio] */
    float getCentreFrequencyInUse() const noexcept { return inUse.centreFrequency; }

    static float clampUnit (float value) noexcept;
    static float clampRate (float value) noexcept;
    static float clampCentreFrequency (float value) noexcept;

    std::atomic<float> rate { 0.2f };
    std::atomic<float> depth { 0.2f };
    std::atomic<float> centreFrequency { 400.0f };
    std::atomic<float> feedback { 0.7f };
    std::atomic<float> mix { 0.8f };

private:
    struct Values
    {
        float rate = -1.0f;
        float depth = -1.0f;
        float centreFrequency = -1.0f;
        float feedback = -1.0f;
        float mix = -1.0f;
    };

    Values getBaseValues() const noexcept;
    void updatePhaser (const Values& values) noexcept;

    juce::dsp::Phaser<float> phaser;
    bool prepared = false;
    double sampleRate = 44100.0;
    int channelsPrepared = 0;

    bool modulationActive = false;
    Values modulated;
    Values inUse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPhaserProcessor)
};
