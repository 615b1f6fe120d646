/*
 * Drives a juce phaser from five parameters, handled together as a Values struct. Base values live
 * in atomics filled by updateFromSettings; applyModulation derives a modulated set from them for a
 * step, and processSubBlock hands one of the two sets to updatePhaser. There, inUse remembers what
 * was last requested so that unchanged parameters cost nothing. Nothing is processed until
 * prepareToPlay has succeeded.
 */
#include "QSPhaserProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

float QSPhaserProcessor::clampUnit (float value) noexcept
{
    // NaN would pass through jlimit, so it is caught first; infinity gives 0 as well, not 1.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

float QSPhaserProcessor::clampRate (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, maxRate, value) : 0.0f;
}

float QSPhaserProcessor::clampCentreFrequency (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, maxCentreFrequency, value) : 0.0f;
}

void QSPhaserProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    mix = clampUnit (effectSetting->mix.load());
    rate = clampRate (effectSetting->modRate.load());
    depth = clampUnit (effectSetting->modDepth.load());
    centreFrequency = clampCentreFrequency (effectSetting->centerFrequency.load());
    feedback = clampUnit (effectSetting->feedback.load());
}

QSPhaserProcessor::Values QSPhaserProcessor::getBaseValues() const noexcept
{
    // The five loads are separate, so a setting change in between can mix old and new values for
    // one piece. Each was clamped when stored, so such a mix is still within range.
    Values values;
    values.rate = rate.load (std::memory_order_relaxed);
    values.depth = depth.load (std::memory_order_relaxed);
    values.centreFrequency = centreFrequency.load (std::memory_order_relaxed);
    values.feedback = feedback.load (std::memory_order_relaxed);
    values.mix = mix.load (std::memory_order_relaxed);
    return values;
}

void QSPhaserProcessor::updatePhaser (const Values& values) noexcept
{
    if (values.rate != inUse.rate)
    {
        inUse.rate = values.rate;
        phaser.setRate (values.rate);
    }

    if (values.depth != inUse.depth)
    {
        inUse.depth = values.depth;
        phaser.setDepth (values.depth);
    }

    if (values.centreFrequency != inUse.centreFrequency)
    {
        // inUse keeps the requested value, not the limited one sent to the phaser. Otherwise a
        // request above top would look changed for each piece and be sent again.
        inUse.centreFrequency = values.centreFrequency;
        // Keeps the centre below half the sample rate: at 22050 Hz top is 10804.5, so a request
        // for 15000 is cut to that, while at 44100 Hz top is 20000. The lower limit of 1 is needed
        // because clampCentreFrequency allows 0.
        const auto top = (float) juce::jmin (20000.0, 0.49 * sampleRate);
        phaser.setCentreFrequency (juce::jlimit (1.0f, top, values.centreFrequency));
    }

    if (values.feedback != inUse.feedback)
    {
        inUse.feedback = values.feedback;
        // The cap applies only to what the phaser gets; the stored and modulated feedback may be
        // as high as 1.
        phaser.setFeedback (juce::jmin (maxFeedbackInUse, values.feedback));
    }

    if (values.mix != inUse.mix)
    {
        inUse.mix = values.mix;
        phaser.setMix (values.mix);
    }
}

void QSPhaserProcessor::prepareToPlay (double newSampleRate, int blockSize)
{
    if (!(newSampleRate > 0.0) || blockSize <= 0)
        return;

    // Needed before updatePhaser, which computes the highest centre frequency from it.
    sampleRate = newSampleRate;
    // The phaser is prepared for one or two channels, even if numChannels is lower or higher.
    channelsPrepared = juce::jlimit (1, 2, numChannels);
    phaser.prepare ({ newSampleRate, (juce::uint32) blockSize, (juce::uint32) channelsPrepared });

    // The phaser's centre frequency is stored relative to the rate: give every value again.
    inUse = Values();
    updatePhaser (getBaseValues());
    // Comes after the values are set, so that the phaser's smoothed parameters start at their
    // targets and do not glide there in the first block.
    phaser.reset();
    prepared = true;
}

void QSPhaserProcessor::reset()
{
    if (prepared)
        phaser.reset();
}

void QSPhaserProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               const QSModulationData* modulation, int level, int index, int effectIndex,
                                               const std::int32_t* tags, int numTags)
{
    // Without this, a block with no targets would go on using the modulated set of an earlier one.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSPhaserProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                              const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (modulation,
                                { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE,
                                  QSBindingParameter::FX_CENTER_FREQUENCY, QSBindingParameter::FX_FEEDBACK },
                                level, index, effectIndex, tags, numTags);
}

void QSPhaserProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                         const std::int32_t* tags, int numTags)
{
    // Reading the base once per step makes each step start from the stored values, so modulation
    // does not add up over steps.
    const auto base = getBaseValues();
    const auto modulate = [&] (int parameter, float baseValue)
    { return modulateValue (stepEntries, parameter, baseValue, level, index, effectIndex, tags, numTags); };

    modulationActive = true;
    // All five are written, also those without a matching entry, because processSubBlock swaps in
    // the whole set; an unaddressed parameter gets its base value here. Clamping follows the
    // modulation: a mix of 0.8 plus 0.5 ends at 1.0.
    modulated.mix = clampUnit (modulate (QSBindingParameter::FX_MIX, base.mix));
    modulated.depth = clampUnit (modulate (QSBindingParameter::FX_MOD_DEPTH, base.depth));
    modulated.rate = clampRate (modulate (QSBindingParameter::FX_MOD_RATE, base.rate));
    modulated.centreFrequency = clampCentreFrequency (modulate (QSBindingParameter::FX_CENTER_FREQUENCY, base.centreFrequency));
    modulated.feedback = clampUnit (modulate (QSBindingParameter::FX_FEEDBACK, base.feedback));
}

void QSPhaserProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!prepared || !enabled.load (std::memory_order_relaxed))
        return;

    updatePhaser (modulationActive ? modulated : getBaseValues());

    // Channels beyond the prepared ones stay dry.
    const int channels = juce::jmin (channelsPrepared, buffer.getNumChannels());

    if (channels <= 0 || numSamples <= 0)
        return;

    // The block refers to the buffer's own samples from startSample on, so processing in place
    // needs no copy.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) startSample,
                                        (size_t) numSamples);
    phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
}
