#pragma once

#include "QSModulatableProcessorBase.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/*
    A state-variable filter effect (low-pass, band-pass or high-pass) with cutoff and resonance.

    updateFromSettings only stores the clamped base values in atomics; the audio thread brings
    the filter to them (or to the step's modulated values) before each piece, so the filter's
    coefficients are only ever touched on the audio thread. The cutoff in use is always clamped
    to the current sample rate's maximum, so a stored cutoff from a higher rate never reaches
    the Nyquist frequency.
*/
class QSFilterProcessor : public QSModulatableProcessorBase
{
public:
    QSFilterProcessor() = default;

    const juce::String getName() const override { return "Filter"; }

    /** [message] */
    void updateFromSettings() override;
    /** [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** [audio] */
    void reset() override;

    /** Direct writes by a voice's velocity binding; clamped here. [audio] */
    void setCutoff (float hz) noexcept;
    /** [audio] */
    void setResonance (float value) noexcept;

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** The values the filter runs with now. [audio] */
    float getCutoffInUse() const noexcept { return cutoffInUse; }
    float getResonanceInUse() const noexcept { return resonanceInUse; }

    static float clampResonance (float value) noexcept;

    std::atomic<int> mode { 0 };
    std::atomic<float> cutoff { 22000.0f };
    std::atomic<float> resonance { 0.70710677f };
    std::atomic<float> maxCutoff { 22040.0f };

private:
    float clampCutoff (float hz) const noexcept;
    void updateFilter (int newMode, float newCutoff, float newResonance) noexcept;

    juce::dsp::StateVariableTPTFilter<float> filter;
    bool prepared = false;
    bool modulationActive = false;
    float modulatedCutoff = 22000.0f;
    float modulatedResonance = 0.70710677f;
    int modeInUse = -1;
    float cutoffInUse = 1000.0f;
    float resonanceInUse = 0.70710677f;
    int channelsPrepared = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSFilterProcessor)
};
