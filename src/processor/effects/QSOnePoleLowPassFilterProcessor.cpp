/*
 * Runs up to two channels through one-pole filters that share a cutoff, taken from the stored
 * value or from the current modulation step. The base class calls applyModulation before a step's
 * samples, and processSubBlock then brings both filters to the chosen cutoff. modulationActive,
 * valid within one processWithModulation call, selects between the two sources.
 */
#include "QSOnePoleLowPassFilterProcessor.h"

#include "engine/QSBinding.h"

float QSOnePoleLowPassFilterProcessor::clampCutoff (float hz) const noexcept
{
    // The maximum is applied last and may undercut the 60 Hz floor at very low rates. It is kept
    // at 1 Hz or more, so the result is always positive.
    const float maximum = juce::jmax (1.0f, maxCutoff.load (std::memory_order_relaxed));

    if (!(hz >= 60.0f)) // an unset frequency (-1) or NaN gives 60 Hz
        return juce::jmin (60.0f, maximum);

    return juce::jmin (maximum, hz);
}

void QSOnePoleLowPassFilterProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    cutoff = clampCutoff (effectSetting->frequency.load());
}

void QSOnePoleLowPassFilterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    // Stored first because clampCutoff reads it in the loop; 48000 Hz gives 23990.
    maxCutoff = (float) (sampleRate * 0.5 - 10.0);

    for (auto& filter : filters)
    {
        // The rate has to precede the cutoff, since the filter limits a cutoff to half of its own
        // rate: a filter still at 44100 Hz would cut 23990 down to 22050.
        filter.setSampleRate ((float) sampleRate);
        filter.setCutoff (clampCutoff (cutoff.load()));
    }
}

void QSOnePoleLowPassFilterProcessor::setCutoff (float hz) noexcept
{
    cutoff = clampCutoff (hz);
}

void QSOnePoleLowPassFilterProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                             const QSModulationData* modulation, int level, int index,
                                                             int effectIndex, const std::int32_t* tags, int numTags)
{
    // Keeps a modulated cutoff from an earlier block out of one that has no targets.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSOnePoleLowPassFilterProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index,
                                                            int effectIndex, const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (modulation, { QSBindingParameter::FX_FILTER_FREQUENCY }, level, index, effectIndex, tags,
                                numTags);
}

void QSOnePoleLowPassFilterProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index,
                                                       int effectIndex, const std::int32_t* tags, int numTags)
{
    modulationActive = true;
    // Starts from the stored cutoff in each step, so an add of 100 on 1000 gives 1100 every time
    // and does not climb.
    modulatedCutoff = clampCutoff (modulateValue (stepEntries, QSBindingParameter::FX_FILTER_FREQUENCY, cutoff.load(), level,
                                                  index, effectIndex, tags, numTags));
}

void QSOnePoleLowPassFilterProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    // The stored cutoff may date from a higher rate, so it is clamped to the current maximum here.
    const float target = modulationActive ? modulatedCutoff : clampCutoff (cutoff.load());

    // Both filters are set even for a mono buffer, so they never differ in cutoff. An unchanged
    // value returns early and costs no exponential.
    for (auto& filter : filters)
        filter.setCutoff (target);

    const int channels = juce::jmin (2, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = filters[(size_t) channel].processSample (samples[i]);
    }
}
