/*
 * Sends the first two channels through one STK pitch shifter each, sample by sample and in place.
 * Settings become clamped base values; processSubBlock uses those, or a step's modulated values
 * while modulationActive is set. The shifters are built, prepared and destroyed under the
 * process-wide STK lock, which the audio path never takes.
 */
#include "QSStkPitchShiftProcessor.h"

#include "QSStkLock.h"
#include "engine/QSBinding.h"

#include <stk/PitShift.h>

#include <cmath>

QSStkPitchShiftProcessor::QSStkPitchShiftProcessor()
{
    const QSStkLock stkLock (44100.0);
    leftShifter = std::make_unique<stk::PitShift>();
    rightShifter = std::make_unique<stk::PitShift>();
}

QSStkPitchShiftProcessor::~QSStkPitchShiftProcessor()
{
    const QSStkLock stkLock;
    // Destroyed in the body and not left to the members' own destructors, which would run after
    // the lock is released.
    leftShifter.reset();
    rightShifter.reset();
}

float QSStkPitchShiftProcessor::clampSemitones (float value, float fallback) noexcept
{
    // The finite check is needed because jlimit lets a NaN through: every comparison with it is
    // false. 30 gives 24, and infinity gives the fallback, itself limited.
    return juce::jlimit (-24.0f, 24.0f, std::isfinite (value) ? value : fallback);
}

float QSStkPitchShiftProcessor::clampMix (float value, float fallback) noexcept
{
    return juce::jlimit (0.0f, 1.0f, std::isfinite (value) ? value : fallback);
}

void QSStkPitchShiftProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    baseSemitones = clampSemitones (effectSetting->pitchShift.load(), 0.0f);
    baseMix = clampMix (effectSetting->mix.load(), 1.0f);
}

void QSStkPitchShiftProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize < 1)
        return;

    // One channel is shifted only if the effect was prepared for one and can process mono;
    // otherwise two are.
    outputChannels = (numChannels == 1 && canProcessMono()) ? 1 : 2;
    setPlayConfigDetails (numChannels, outputChannels, sampleRate, blockSize);

    const QSStkLock stkLock (sampleRate);
    leftShifter->clear();
    rightShifter->clear();
}

void QSStkPitchShiftProcessor::reset()
{
    // Clearing empties the delay lines but keeps the shift ratio, so appliedSemitones remains
    // correct and is not reset.
    leftShifter->clear();
    rightShifter->clear();
}

void QSStkPitchShiftProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                      const QSModulationData* modulation, int level, int index, int effectIndex,
                                                      const std::int32_t* tags, int numTags)
{
    // The base values return in the first block without matching entries.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSStkPitchShiftProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                                     const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (modulation, { QSBindingParameter::FX_MIX, QSBindingParameter::FX_PITCH_SHIFT }, level, index,
                                effectIndex, tags, numTags);
}

void QSStkPitchShiftProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                                const std::int32_t* tags, int numTags)
{
    // Read once per step, as the starting point and as the fallback for a non-finite result. A
    // base of 12 semitones modulated to 31 is limited to 24.
    const float s = baseSemitones.load(), m = baseMix.load();
    modulationActive = true;
    modulatedSemitones = clampSemitones (
        modulateValue (stepEntries, QSBindingParameter::FX_PITCH_SHIFT, s, level, index, effectIndex, tags, numTags), s);
    modulatedMix =
        clampMix (modulateValue (stepEntries, QSBindingParameter::FX_MIX, m, level, index, effectIndex, tags, numTags), m);
}

void QSStkPitchShiftProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed) || leftShifter == nullptr || rightShifter == nullptr)
        return;

    const float semitones = modulationActive ? modulatedSemitones : baseSemitones.load (std::memory_order_relaxed);
    const float mix = modulationActive ? modulatedMix : baseMix.load (std::memory_order_relaxed);

    // The shifters and appliedSemitones are untouched here, so a shift that changes meanwhile is
    // handed over in the next piece that is processed.
    if (skipWhenInactive.load (std::memory_order_relaxed) && mix < 0.00001f)
        return;

    juce::ScopedNoDenormals noDenormals;

    // The power is computed only for a new shift: 12 semitones give a ratio of 2, 0 gives 1 and
    // -24 gives 0.25. The initial -999 lies outside the clamped range, so the first processed
    // piece always sets the ratio.
    if (semitones != appliedSemitones)
    {
        const double ratio = std::pow (2.0, (double) semitones / 12.0);
        leftShifter->setShift (ratio);
        rightShifter->setShift (ratio);
        appliedSemitones = semitones;
    }

    leftShifter->setEffectMix (mix);
    rightShifter->setEffectMix (mix);

    // The buffer may have fewer channels than were prepared; the smaller count keeps the channel
    // index valid, and further channels stay unchanged.
    const int channels = juce::jmin (outputChannels, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        // A shifter carries its delay line from sample to sample, so each channel must stay with
        // its own one and run in order.
        auto& shifter = channel == 0 ? *leftShifter : *rightShifter;
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (float) shifter.tick ((stk::StkFloat) samples[i]);
    }
}
