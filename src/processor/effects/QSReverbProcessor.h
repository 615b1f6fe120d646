#pragma once

#include "QSModulatableProcessorBase.h"
#include "QSTailIdleDetector.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/*
    The platform's algorithmic reverb followed by a fixed -6 dB stage, with the tail-idle
    detector, so a silent reverb stops computing once its tail has died away.

    updateFromSettings stores the base room size, damping and wet level in atomics; the reverb
    itself is only configured on the audio thread, before each piece, with either the base values
    or the step's modulated ones. Every value that reaches the reverb, set or modulated, is
    limited to 0..1 (a non-finite one falls back to the base value): the reverb's comb feedback
    grows with the room size and reaches 1 a little above a room size of 1, where the tail would
    grow without bound, and a damping outside 0..1 turns its low-pass into an amplifier.
*/
class QSReverbProcessor : public QSModulatableProcessorBase
{
public:
    QSReverbProcessor();

    const juce::String getName() const override { return "Reverb"; }
    bool canProcessMono() const override { return false; }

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

    /** A value limited to 0..1; a non-finite value gives fallback. [any] */
    static float clampUnit (float value, float fallback) noexcept;

    /** The parameters the reverb runs with now. [audio] */
    const juce::Reverb::Parameters& getParametersInUse() const noexcept { return parametersInUse; }
    /** [audio] */
    bool isIdle() const noexcept { return tailIdle.isIdle(); }

    static constexpr float dryLevel = 1.0f;

    std::atomic<float> wetLevel { 0.0f };
    std::atomic<float> roomSize { 0.7f };
    std::atomic<float> damping { 0.3f };

private:
    void updateReverb (float newRoomSize, float newDamping, float newWetLevel) noexcept;

    juce::dsp::Reverb reverb;
    juce::dsp::Gain<float> outputGain;
    juce::Reverb::Parameters parametersInUse;
    QSTailIdleDetector tailIdle;
    bool modulationActive = false;
    float modulatedRoomSize = 0.7f, modulatedDamping = 0.3f, modulatedWetLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSReverbProcessor)
};
