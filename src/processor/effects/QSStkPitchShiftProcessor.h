#pragma once

#include "QSModulatableProcessorBase.h"

#include <atomic>
#include <memory>

namespace stk
{
class PitShift;
}

/*
    Shifts each channel by up to two octaves either way with STK's delay-line pitch shifter and
    mixes the result with the dry signal (STK's effect mix: mix x shifted + (1 - mix) x dry).

    The shifters only depend on the shift ratio, never on STK's process-wide sample rate, so
    instances prepared for different rates cannot disturb each other; the rate is still set, under
    the process-wide STK lock, whenever shifters are built or prepared, as every STK user here does.
    updateFromSettings stores clamped base values in atomics; the audio thread uses them, or a
    step's modulated values, and the base values return in the first block without modulation.
*/
class QSStkPitchShiftProcessor : public QSModulatableProcessorBase
{
public:
    QSStkPitchShiftProcessor();
    ~QSStkPitchShiftProcessor() override;

    const juce::String getName() const override { return "PitchShift"; }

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

    /** -24..24; a non-finite value gives fallback. [any] */
    static float clampSemitones (float value, float fallback) noexcept;
    /** 0..1; a non-finite value gives fallback. [any] */
    static float clampMix (float value, float fallback) noexcept;

    /** The shift last given to the shifters, in semitones. [audio] */
    float getAppliedSemitones() const noexcept { return appliedSemitones; }
    /** 1 or 2, from the last prepare. [not while audio runs] */
    int getNumOutputChannels() const noexcept { return outputChannels; }

    std::atomic<float> baseSemitones { 0.0f };
    std::atomic<float> baseMix { 1.0f };

private:
    std::unique_ptr<stk::PitShift> leftShifter, rightShifter;
    int outputChannels = 2;
    bool modulationActive = false;
    float modulatedSemitones = 0.0f, modulatedMix = 1.0f;
    float appliedSemitones = -999.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSStkPitchShiftProcessor)
};
