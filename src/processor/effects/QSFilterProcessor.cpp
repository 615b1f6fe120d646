/*
 * Filters a buffer in place with one state-variable filter whose type, cutoff and resonance come
 * from atomics or from a modulation step. Control runs from processWithModulation through the base
 * class, which calls applyModulation for a step and then processSubBlock for its samples;
 * modulationActive tells the latter which set of values to use. updateFilter passes on just the
 * values that changed, and prepareToPlay must have succeeded before any sound is altered.
 */
#include "QSFilterProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

float QSFilterProcessor::clampResonance (float value) noexcept
{
    // The finite test comes first because jlimit lets NaN through. 7.0 becomes 5.0 and 0.0 becomes
    // 0.01, but infinity also gives 0.01, not the upper limit.
    return std::isfinite (value) ? juce::jlimit (0.01f, 5.0f, value) : 0.01f;
}

float QSFilterProcessor::clampCutoff (float hz) const noexcept
{
    // The upper limit wins over the 60 Hz floor: at a rate of 100 Hz the maximum is 40, so a
    // request for 30 gives 40. At 44100 Hz the maximum is 22040, and 30 gives 60.
    const float maximum = juce::jmax (1.0f, maxCutoff.load (std::memory_order_relaxed));

    if (!(hz >= 60.0f)) // also NaN
        return juce::jmin (60.0f, maximum);

    return juce::jmin (maximum, hz);
}

void QSFilterProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    const int type = effectSetting->type.load();
    // A type that is neither bandpass nor highpass falls back to 0, low-pass.
    mode = type == QSEffectSetting::bandpass ? 1 : (type == QSEffectSetting::highpass ? 2 : 0);
    cutoff = clampCutoff (effectSetting->frequency.load());
    resonance = clampResonance (effectSetting->resonance.load());
}

void QSFilterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    channelsPrepared = juce::jmax (1, numChannels);
    filter.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) channelsPrepared });
    filter.reset();
    // Must be stored before the clampCutoff call below, which reads it; otherwise the cutoff would
    // be limited by the previous rate.
    maxCutoff = (float) (sampleRate * 0.5 - 10.0);
    prepared = true;
    // No mode equals -1, so the next updateFilter call sets the filter type in any case.
    modeInUse = -1;
    updateFilter (mode.load(), clampCutoff (cutoff.load()), resonance.load());
}

void QSFilterProcessor::reset()
{
    filter.reset();
}

void QSFilterProcessor::setCutoff (float hz) noexcept
{
    cutoff = clampCutoff (hz);
}

void QSFilterProcessor::setResonance (float value) noexcept
{
    resonance = clampResonance (value);
}

void QSFilterProcessor::updateFilter (int newMode, float newCutoff, float newResonance) noexcept
{
    if (newMode != modeInUse)
    {
        modeInUse = newMode;
        filter.setType (newMode == 1   ? juce::dsp::StateVariableTPTFilterType::bandpass
                        : newMode == 2 ? juce::dsp::StateVariableTPTFilterType::highpass
                                       : juce::dsp::StateVariableTPTFilterType::lowpass);
    }

    if (newCutoff != cutoffInUse)
    {
        cutoffInUse = newCutoff;
        filter.setCutoffFrequency (newCutoff);
    }

    if (newResonance != resonanceInUse)
    {
        resonanceInUse = newResonance;
        filter.setResonance (newResonance);
    }
}

void QSFilterProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               const QSModulationData* modulation, int level, int index, int effectIndex,
                                               const std::int32_t* tags, int numTags)
{
    // Cleared on both sides of the call: before, so a block without targets uses the base values
    // and not the last block's modulated ones; after, so a direct processBlock does too. Between
    // them, the flag stays set for steps beyond those the data holds, which keeps the last
    // modulated values.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSFilterProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                              const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (modulation, { QSBindingParameter::FX_FILTER_FREQUENCY, QSBindingParameter::FX_FILTER_RESONANCE },
                                level, index, effectIndex, tags, numTags);
}

void QSFilterProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                         const std::int32_t* tags, int numTags)
{
    modulationActive = true;
    // Each step starts again from the stored cutoff, so entries do not build up over steps: with a
    // base of 1000 and a multiply by 2, each step gives 2000.
    modulatedCutoff = clampCutoff (modulateValue (stepEntries, QSBindingParameter::FX_FILTER_FREQUENCY, cutoff.load(), level,
                                                  index, effectIndex, tags, numTags));
    modulatedResonance = clampResonance (modulateValue (stepEntries, QSBindingParameter::FX_FILTER_RESONANCE, resonance.load(),
                                                        level, index, effectIndex, tags, numTags));
}

void QSFilterProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!prepared || !enabled.load (std::memory_order_relaxed))
        return;

    // The base cutoff is clamped again because it may have been stored at another rate: 23000 fits
    // at 48000 Hz but becomes 22040 at 44100 Hz. The modulated values were clamped in
    // applyModulation.
    if (modulationActive)
        updateFilter (mode.load(), modulatedCutoff, modulatedResonance);
    else
        updateFilter (mode.load(), clampCutoff (cutoff.load()), resonance.load());

    // The filter holds state just for the prepared channels; further channels of the buffer pass
    // through unfiltered.
    const int channels = juce::jmin (channelsPrepared, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = filter.processSample (channel, samples[i]);
    }

    // Clears tiny leftovers in the filter state, which would otherwise decay into slow denormal
    // numbers.
    filter.snapToZero();
}
