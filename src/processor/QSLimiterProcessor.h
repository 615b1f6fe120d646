#pragma once

#include "processor/effects/QSModulatableProcessorBase.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/*
    The master limiter: the last stage of every block, keeping the main stereo output (channels 0
    and 1) within -1..1. The auxiliary outputs are not limited.

    Two compressor stages in series, as in the platform's two-stage limiter: a gentle first stage
    (-10 dB, 4:1, 2 ms attack, 200 ms release) and a near-brickwall second stage at the threshold
    (1000:1, 0.001 ms attack, the release), then an output gain and a final clip to -1..1.

    The output gain is the inverse of the threshold only (1 at 0 dB). The platform's limiter also
    adds 7.5 dB of make-up gain for its first stage, which would raise every quiet mix by that much
    and clip mixes that were fine; so the stages are built here from the platform's compressors
    instead, and a block whose peaks stay below -10 dBFS leaves the limiter exactly as it came.

    A member of the processor, never part of an effect chain. Nothing binds a setting to it in use,
    so its threshold stays at 0 dB and its release at 0 ms.
*/
class QSLimiterProcessor : public QSModulatableProcessorBase
{
public:
    QSLimiterProcessor();

    const juce::String getName() const override { return "Limiter"; }

    /** Prepares both stages for the rate and block size and resets them. [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** [audio] */
    void reset() override;

    /** The enabled flag; a threshold or release that differs from the current one is taken. [message] */
    void updateFromSettings() override;

    /** Limits samples startSample .. startSample + numSamples - 1 of channels 0 and 1 in place;
        a sample that is not finite is taken as silence. [audio] */
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    bool canProcessMono() const override { return true; }

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;

    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;

    /** Threshold in dB and release in ms; both are 0 until a setting changes them. [any] */
    float getThreshold() const noexcept { return baseThreshold.load(); }
    float getRelease() const noexcept { return baseRelease.load(); }

    /** [message] or [not while audio runs] */
    void setThreshold (float decibels);
    void setRelease (float milliseconds);

    static constexpr float firstStageThreshold = -10.0f;
    static constexpr float firstStageRatio = 4.0f;
    static constexpr float firstStageAttackMs = 2.0f;
    static constexpr float firstStageReleaseMs = 200.0f;
    static constexpr float secondStageRatio = 1000.0f;
    static constexpr float secondStageAttackMs = 0.001f;

private:
    /** The audio thread's copy of the threshold and release, taken into the stages when they differ. */
    void applyParameters (float threshold, float release) noexcept;

    juce::dsp::Compressor<float> firstStage, secondStage;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;

    std::atomic<float> baseThreshold { 0.0f };
    std::atomic<float> baseRelease { 0.0f };

    // Audio thread only.
    float appliedThreshold = 0.0f;
    float appliedRelease = 0.0f;
    float runningThreshold = 0.0f;
    float runningRelease = 0.0f;
    bool modulationActive = false;
    double currentSampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLimiterProcessor)
};
