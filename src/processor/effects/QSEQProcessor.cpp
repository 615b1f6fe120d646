/*
 * Filters the buffer in place with one biquad per channel, using either the stored base values or
 * the values that applyModulation leaves in plain members. processSubBlock picks the set, hands it
 * to updateCoefficients and then runs the filters, so a changed value is heard from the next piece
 * on. prepareToPlay has to come first: until it has stored a positive rate, pieces leave
 * unfiltered, and it also sets the upper frequency limit.
 */
#include "QSEQProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

// NaN and both infinities give 0.01, so even positive infinity lands at the bottom of the range
// and not at 18.
float QSEQProcessor::clampQ (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.01f, 18.0f, value) : 0.01f;
}

float QSEQProcessor::clampGain (float value) noexcept
{
    // NaN needs its own case because it fails every comparison; infinities are left to the limits
    // and become 0 or 10.
    if (std::isnan (value))
        return 0.0f;

    return juce::jlimit (0.0f, 10.0f, value);
}

float QSEQProcessor::clampFrequency (float hz) const noexcept
{
    const float maximum = juce::jmax (1.0f, maxFrequency.load (std::memory_order_relaxed));

    // The negated test also catches NaN, which becomes 60. With a maximum of 22040, 20 gives 60
    // and 30000 gives 22040; a maximum below 60 wins over the lower limit.
    if (!(hz >= 60.0f))
        return juce::jmin (60.0f, maximum);

    return juce::jmin (maximum, hz);
}

void QSEQProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    // Every type other than notch is treated as a peak.
    mode = effectSetting->type.load() == QSEffectSetting::notch ? 0 : 1;
    frequency = clampFrequency (effectSetting->frequency.load());
    q = clampQ (effectSetting->q.load());
    gain = clampGain (effectSetting->gain.load());
}

void QSEQProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    leftFilter.reset();
    rightFilter.reset();
    // Stays 10 Hz below half the rate: 44100 gives 22040 and 48000 gives 23990. It must be set
    // before the clampFrequency call below, which reads it.
    maxFrequency = (float) (sampleRate * 0.5 - 10.0);
    sampleRateInUse = sampleRate;
    updateCoefficients (mode.load(), sampleRate, clampFrequency (frequency.load()), q.load(), gain.load());
}

void QSEQProcessor::reset()
{
    leftFilter.reset();
    rightFilter.reset();
}

void QSEQProcessor::updateCoefficients (int newMode, double newSampleRate, float newFrequency, float newQ, float newGain) noexcept
{
    if (newSampleRate <= 0.0)
        return;

    // appliedMode starts at -1, so the first call with mode 0 or 1 always computes. The comparison
    // is exact, so even the smallest change recomputes.
    if (newMode == appliedMode && newSampleRate == appliedSampleRate && newFrequency == appliedFrequency && newQ == appliedQ
        && newGain == appliedGain)
        return;

    appliedMode = newMode;
    appliedSampleRate = newSampleRate;
    appliedFrequency = newFrequency;
    appliedQ = newQ;
    appliedGain = newGain;

    juce::IIRCoefficients coefficients;

    if (newMode == 1)
        coefficients =
            juce::IIRCoefficients::makePeakFilter (newSampleRate, newFrequency, newQ, juce::jmax (minimumPeakGain, newGain));
    else if (newMode == 0)
        coefficients = juce::IIRCoefficients::makeNotchFilter (newSampleRate, newFrequency, newQ);
    else
        return;

    // Setting coefficients leaves the filters' past samples in place, so the sound continues
    // across a change; only reset clears them.
    leftFilter.setCoefficients (coefficients);
    rightFilter.setCoefficients (coefficients);
}

void QSEQProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                           const QSModulationData* modulation, int level, int index, int effectIndex,
                                           const std::int32_t* tags, int numTags)
{
    // Cleared before the block so that values from an earlier one cannot carry over, and again
    // afterwards so that a later piece starts from the base values.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSEQProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                          const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (
        modulation,
        { QSBindingParameter::FX_FILTER_FREQUENCY, QSBindingParameter::FX_FILTER_Q, QSBindingParameter::FX_FILTER_GAIN }, level,
        index, effectIndex, tags, numTags);
}

void QSEQProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                     const std::int32_t* tags, int numTags)
{
    modulationActive = true;
    modulatedFrequency = clampFrequency (modulateValue (stepEntries, QSBindingParameter::FX_FILTER_FREQUENCY, frequency.load(),
                                                        level, index, effectIndex, tags, numTags));
    modulatedQ =
        clampQ (modulateValue (stepEntries, QSBindingParameter::FX_FILTER_Q, q.load(), level, index, effectIndex, tags, numTags));
    modulatedGain = clampGain (
        modulateValue (stepEntries, QSBindingParameter::FX_FILTER_GAIN, gain.load(), level, index, effectIndex, tags, numTags));
}

void QSEQProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed) || sampleRateInUse <= 0.0)
        return;

    // The base frequency is clamped again because the limit may have changed since it was stored;
    // the modulated values were already clamped in applyModulation.
    if (modulationActive)
        updateCoefficients (mode.load(), sampleRateInUse, modulatedFrequency, modulatedQ, modulatedGain);
    else
        updateCoefficients (mode.load(), sampleRateInUse, clampFrequency (frequency.load()), q.load(), gain.load());

    const int channels = juce::jmin (numChannels, buffer.getNumChannels());

    if (channels <= 0)
        return;

    leftFilter.processSamples (buffer.getWritePointer (0, startSample), numSamples);

    // A mono buffer uses the left filter alone, and channels beyond the second stay untouched.
    if (channels >= 2)
        rightFilter.processSamples (buffer.getWritePointer (1, startSample), numSamples);
}
