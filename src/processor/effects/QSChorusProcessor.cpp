/*
 * Runs an STK chorus on up to two channels, with one Voice per channel. updateFromSettings stores
 * clamped values in atomics, and applyModulation works out a step's own values; processSubBlock
 * picks one of the two sets and passes it to applyValues, which touches the voices only where a
 * value differs from the one they hold. buildChoruses makes the voices for one rate and then hands
 * them every value. The constructor already calls it, so the other methods use the voices without
 * a null check.
 */
#include "QSChorusProcessor.h"

#include "QSStkLock.h"
#include "engine/QSBinding.h"

#include <stk/Chorus.h>

#include <cmath>

/* An STK chorus whose rate-dependent values are set from a rate given here, never from STK's
   global rate. Construct and destroy it only while holding QSStkLock. */
class QSChorusProcessor::Voice : public stk::Chorus
{
public:
    Voice (double baseDelaySamples) : stk::Chorus (baseDelaySamples)
    {
        // Otherwise STK would rescale the oscillators' increments when its global rate changes,
        // although setModFrequencyAt has already worked them out for this rate.
        mods_[0].ignoreSampleRateChange (true);
        mods_[1].ignoreSampleRateChange (true);
    }

    /** The oscillators' table increments for the frequency at the rate. [audio] */
    void setModFrequencyAt (double hz, double rate) noexcept
    {
        // The table holds one cycle, so at 0.2 Hz and 44100 Hz the first oscillator needs 220500
        // samples to pass through it once.
        const double increment = (double) ::TABLE_SIZE / rate;
        mods_[0].setRate (hz * increment);
        mods_[1].setRate (hz * 1.1111 * increment);
    }

    // Both take values already clamped to 0..1, so STK never has a warning to print.
    void setMix (double value) noexcept { effectMix_ = value; }
    void setDepth (double value) noexcept { modDepth_ = value; }

    double getDelay (int line) const noexcept { return delayLine_[line].getDelay(); }
};

QSChorusProcessor::QSChorusProcessor()
{
    tail.prepare (sampleRate);
    buildChoruses (sampleRate);
}

QSChorusProcessor::~QSChorusProcessor()
{
    // The voices are destroyed in this body because the lock ends with it; left to the member
    // destructors, they would go without it.
    const QSStkLock stkLock;

    for (auto& chorus : choruses)
        chorus.reset();
}

float QSChorusProcessor::clampUnit (float value) noexcept
{
    // The finite test comes first because jlimit would let a NaN through. Infinity gives 0, not 1.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

float QSChorusProcessor::clampModRate (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, maxModRate, value) : 0.0f;
}

void QSChorusProcessor::buildChoruses (double rate)
{
    // An unchanged rate keeps the voices and the sound in their delay lines. The negated
    // comparison also turns away a NaN.
    if (rate == builtSampleRate || !(rate > 0.0))
        return;

    const QSStkLock stkLock (rate);

    for (auto& chorus : choruses)
    {
        chorus.reset();
        chorus = std::make_unique<Voice> (baseDelaySeconds * rate);
    }

    // Set before applyValues, which divides by it: in the first build it would still be 0.
    builtSampleRate = rate;
    // The clamps never return -1, so all three comparisons in applyValues differ and the new
    // voices receive every value.
    mixInUse = depthInUse = rateInUse = -1.0f;
    applyValues (mix.load(), modDepth.load(), modRate.load());
}

void QSChorusProcessor::applyValues (float newMix, float newDepth, float newRate) noexcept
{
    if (newMix != mixInUse)
    {
        mixInUse = newMix;

        for (auto& chorus : choruses)
            chorus->setMix (newMix);
    }

    if (newDepth != depthInUse)
    {
        depthInUse = newDepth;

        for (auto& chorus : choruses)
            chorus->setDepth (newDepth);
    }

    if (newRate != rateInUse)
    {
        rateInUse = newRate;

        for (auto& chorus : choruses)
            chorus->setModFrequencyAt (newRate, builtSampleRate);
    }
}

void QSChorusProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    mix = clampUnit (effectSetting->mix.load());
    modRate = clampModRate (effectSetting->modRate.load());
    modDepth = clampUnit (effectSetting->modDepth.load());
}

void QSChorusProcessor::prepareToPlay (double newSampleRate, int)
{
    if (!(newSampleRate > 0.0))
        return;

    sampleRate = newSampleRate;
    tail.prepare (newSampleRate);
    buildChoruses (newSampleRate);
}

void QSChorusProcessor::reset()
{
    // This clears the sound but not the mix, depth or oscillator increments, so the in-use values
    // still describe the voices.
    for (auto& chorus : choruses)
        chorus->clear();

    tail.prepare (sampleRate);
}

double QSChorusProcessor::getDelayInSamples (int channel) const noexcept
{
    // Each voice has two lines, and a channel hears only the one with its own number; any channel
    // but 0 is read as 1.
    const int line = channel == 0 ? 0 : 1;
    return choruses[(size_t) line]->getDelay (line);
}

void QSChorusProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               const QSModulationData* modulation, int level, int index, int effectIndex,
                                               const std::int32_t* tags, int numTags)
{
    // Cleared before the base class runs, so that a block in which applyModulation isn't called
    // uses the setting's values, and again afterwards, so that a later direct call of
    // processSubBlock does too.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSChorusProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                              const std::int32_t* tags, int numTags) const
{
    // These must be the parameters that applyModulation reads.
    return hasEffectModulation (modulation,
                                { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE },
                                level, index, effectIndex, tags, numTags);
}

void QSChorusProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                         const std::int32_t* tags, int numTags)
{
    modulationActive = true;
    // Modulation can push a value out of range, so the result is clamped again: a mix of 1.3
    // becomes 1.
    modulatedMix =
        clampUnit (modulateValue (stepEntries, QSBindingParameter::FX_MIX, mix.load(), level, index, effectIndex, tags, numTags));
    modulatedDepth = clampUnit (
        modulateValue (stepEntries, QSBindingParameter::FX_MOD_DEPTH, modDepth.load(), level, index, effectIndex, tags, numTags));
    modulatedRate = clampModRate (
        modulateValue (stepEntries, QSBindingParameter::FX_MOD_RATE, modRate.load(), level, index, effectIndex, tags, numTags));
}

void QSChorusProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    if (skipWhenInactive.load (std::memory_order_relaxed) && mix.load (std::memory_order_relaxed) < 0.00001f)
        return;

    // An idle piece returns before applyValues, so values changed meanwhile reach the voices with
    // the next piece that is computed.
    if (tail.beginSubBlock (buffer, startSample, numSamples))
        return;

    if (modulationActive)
        applyValues (modulatedMix, modulatedDepth, modulatedRate);
    else
        applyValues (mix.load (std::memory_order_relaxed), modDepth.load (std::memory_order_relaxed),
                     modRate.load (std::memory_order_relaxed));

    const int channels = juce::jmin (2, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        // Each channel has its own voice and state, so one channel can be finished before the next
        // begins.
        auto& chorus = *choruses[(size_t) channel];
        const auto output = (unsigned int) channel;
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (float) chorus.tick ((stk::StkFloat) samples[i], output);
    }

    // This has to follow the loop, as the detector needs the finished output.
    tail.endSubBlock (buffer, startSample, numSamples);
}
