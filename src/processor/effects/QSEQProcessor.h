#pragma once

#include "QSModulatableProcessorBase.h"

#include <atomic>

/*
    A peak or notch band filter, one biquad per channel. updateFromSettings stores the clamped
    base values in atomics; the audio thread recomputes the coefficients before a piece only
    when the values in use change.

    A peak gain of 0 would make the platform's peak coefficients NaN (they divide by the square
    root of the gain), so the gain used for the coefficients is never below minimumPeakGain
    (-80 dB), which still cuts the band.
*/
class QSEQProcessor : public QSModulatableProcessorBase
{
public:
    static constexpr float minimumPeakGain = 0.0001f;

    QSEQProcessor() = default;

    const juce::String getName() const override { return "EQ"; }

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

    static float clampQ (float value) noexcept;
    static float clampGain (float value) noexcept;

    std::atomic<int> mode { 1 };
    std::atomic<float> frequency { 22040.0f };
    std::atomic<float> q { 0.70710677f };
    std::atomic<float> gain { 0.0f };
    std::atomic<float> maxFrequency { 22040.0f };

private:
    float clampFrequency (float hz) const noexcept;
    void updateCoefficients (int newMode, double newSampleRate, float newFrequency, float newQ, float newGain) noexcept;

    juce::IIRFilter leftFilter, rightFilter;
    double sampleRateInUse = 0.0;
    bool modulationActive = false;
    float modulatedFrequency = 22040.0f, modulatedQ = 0.70710677f, modulatedGain = 0.0f;

    int appliedMode = -1;
    double appliedSampleRate = 0.0;
    float appliedFrequency = 0.0f, appliedQ = 0.0f, appliedGain = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSEQProcessor)
};
