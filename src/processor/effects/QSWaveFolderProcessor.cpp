/*
 * Folds samples back at a threshold, with drive and threshold taken from the settings or from
 * modulation. updateFromSettings publishes a base pair through atomics, applyModulation derives a
 * modulated pair from it and raises modulationActive, and processSubBlock picks one of the two
 * pairs by that flag. The flag holds only within one processWithModulation call, which lowers it
 * on entry and again on return.
 */
#include "QSWaveFolderProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

float QSWaveFolderProcessor::clampDrive (float value, float fallback) noexcept
{
    // Finiteness is tested first because jlimit would hand a NaN back unchanged: both of its
    // comparisons are false for it.
    return std::isfinite (value) ? juce::jlimit (1.0f, 100.0f, value) : fallback;
}

float QSWaveFolderProcessor::clampThreshold (float value, float fallback) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
}

// Mirrors once only, so a strongly driven sample can end up beyond the opposite threshold. With
// drive 4 and threshold 0.25, 0.1 becomes 0.4, folds to 0.1 and leaves as 0.025, while 0.2 becomes
// 0.8, folds to -0.3 and leaves as -0.075.
float QSWaveFolderProcessor::fold (float x, float drive, float threshold) noexcept
{
    if (drive > 1.0f)
        x *= drive;

    if (x > threshold)
        x = 2.0f * threshold - x;
    else if (x < -threshold)
        x = -2.0f * threshold - x;

    if (drive > 1.0f)
        x /= drive;

    return x;
}

void QSWaveFolderProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    const float d = effectSetting->drive.load();
    const float t = effectSetting->threshold.load();
    baseDrive = clampDrive (d, 1.0f);
    baseThreshold = clampThreshold (t, 0.0f);
}

void QSWaveFolderProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                   const QSModulationData* modulation, int level, int index, int effectIndex,
                                                   const std::int32_t* tags, int numTags)
{
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSWaveFolderProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                                  const std::int32_t* tags, int numTags) const
{
    // Has to name the same parameters that applyModulation reads; one missing here would not count
    // as a modulation target.
    return hasEffectModulation (modulation, { QSBindingParameter::FX_DRIVE, QSBindingParameter::FX_THRESHOLD }, level, index,
                                effectIndex, tags, numTags);
}

void QSWaveFolderProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                             const std::int32_t* tags, int numTags)
{
    modulationActive = true;
    // Each base value is read once, so the modulation and its fallback start from the same number
    // even if the settings change in between.
    const float d = baseDrive.load();
    const float t = baseThreshold.load();
    const float modulatedDrive =
        modulateValue (stepEntries, QSBindingParameter::FX_DRIVE, d, level, index, effectIndex, tags, numTags);
    const float modulatedThreshold =
        modulateValue (stepEntries, QSBindingParameter::FX_THRESHOLD, t, level, index, effectIndex, tags, numTags);
    // Kept to the setting's range: a negative threshold would fold silence out to twice its size.
    drive = clampDrive (modulatedDrive, d);
    threshold = clampThreshold (modulatedThreshold, t);
}

void QSWaveFolderProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    const float d = modulationActive ? drive : baseDrive.load();
    const float t = modulationActive ? threshold : baseThreshold.load();
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
    {
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = fold (samples[i], d, t);
    }
}
