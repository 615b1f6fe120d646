/*
 * Multiplies the buffer by one factor per piece, taken from the stored level or from the current
 * modulation step. The juce gain stage serves only as the holder of the factor in use; the
 * multiplying is done by the buffer itself. The base class calls applyModulation before a step's
 * samples, and modulationActive then makes processSubBlock choose the modulated level.
 */
#include "QSGainProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

QSGainProcessor::QSGainProcessor()
{
    gain.setRampDurationSeconds (0.0);
}

float QSGainProcessor::clampLevel (float value) noexcept
{
    // A non-finite level gives silence, so infinity becomes 0 and not 8.
    return std::isfinite (value) ? juce::jlimit (0.0f, 8.0f, value) : 0.0f;
}

void QSGainProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    level = clampLevel (effectSetting->level.load());
}

void QSGainProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    gain.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    gain.setRampDurationSeconds (0.0);
    // Set before the reset, which makes the stage's current gain equal to its target.
    gain.setGainLinear (level.load());
    gain.reset();
}

void QSGainProcessor::reset()
{
    gain.reset();
}

// The trailing underscore keeps the modulation level (group or instrument) apart from the member
// level, the linear gain.
void QSGainProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                             const QSModulationData* modulation, int level_, int index, int effectIndex,
                                             const std::int32_t* tags, int numTags)
{
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level_, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSGainProcessor::hasModulationTargets (const QSModulationData& modulation, int level_, int index, int effectIndex,
                                            const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (modulation, { QSBindingParameter::LEVEL }, level_, index, effectIndex, tags, numTags);
}

void QSGainProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level_, int index, int effectIndex,
                                       const std::int32_t* tags, int numTags)
{
    // Stays set until processWithModulation clears it, so later steps without data keep this
    // level.
    modulationActive = true;
    modulatedLevel = clampLevel (
        modulateValue (stepEntries, QSBindingParameter::LEVEL, level.load(), level_, index, effectIndex, tags, numTags));
}

void QSGainProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    const float target = modulationActive ? modulatedLevel : level.load();

    if (target != gain.getGainLinear())
        gain.setGainLinear (target);

    // With no ramp, a change takes full effect at the first sample of the piece: going from 1.0 to
    // 0.5 halves the signal at once.
    const float factor = gain.getGainLinear();
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());

    for (int channel = 0; channel < channels; ++channel)
        buffer.applyGain (channel, startSample, numSamples, factor);
}
