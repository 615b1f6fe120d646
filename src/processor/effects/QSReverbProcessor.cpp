/*
 * Runs a reverb and a fixed gain over the buffer piece by piece, in place. Settings land in three
 * atomics; for each piece processSubBlock picks those or the values applyModulation left behind,
 * and updateReverb passes them on if they differ from the ones in use. modulationActive chooses
 * between the two sources and is cleared around every block. The tail detector's two calls must
 * enclose the processing, because the first judges the input and the second the output.
 */
#include "QSReverbProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

QSReverbProcessor::QSReverbProcessor()
{
    outputGain.setRampDurationSeconds (0.0);
    outputGain.setGainDecibels (-6.0f);
    reverb.setEnabled (true);
    updateReverb (roomSize.load(), damping.load(), wetLevel.load());
    tailIdle.prepare (44100.0);
}

float QSReverbProcessor::clampUnit (float value, float fallback) noexcept
{
    // The fallback is limited too, so the result is within 0..1 whatever the caller passes: 1.3
    // gives 1, and NaN with a fallback of 0.7 gives 0.7.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : juce::jlimit (0.0f, 1.0f, fallback);
}

void QSReverbProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    roomSize = clampUnit (effectSetting->roomSize.load(), 0.7f);
    wetLevel = clampUnit (effectSetting->wetLevel.load(), 0.0f);
    damping = clampUnit (effectSetting->damping.load(), 0.3f);
}

void QSReverbProcessor::updateReverb (float newRoomSize, float newDamping, float newWetLevel) noexcept
{
    juce::Reverb::Parameters parameters;
    parameters.roomSize = newRoomSize;
    parameters.damping = newDamping;
    parameters.wetLevel = newWetLevel;
    parameters.dryLevel = dryLevel;
    parameters.width = 1.0f;
    parameters.freezeMode = 0.0f;

    // This runs before every piece, so the reverb is only reconfigured when a value has changed.
    // Exact comparison works because the callers pass clamped values: a NaN would compare unequal
    // each time.
    if (parameters.roomSize != parametersInUse.roomSize || parameters.damping != parametersInUse.damping
        || parameters.wetLevel != parametersInUse.wetLevel || parameters.dryLevel != parametersInUse.dryLevel
        || parameters.width != parametersInUse.width || parameters.freezeMode != parametersInUse.freezeMode)
    {
        parametersInUse = parameters;
        reverb.setParameters (parameters);
    }
}

void QSReverbProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    // Both stages are prepared for two channels whatever numChannels holds.
    reverb.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    outputGain.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    outputGain.setGainDecibels (-6.0f);
    outputGain.reset();
    tailIdle.prepare (sampleRate);
}

void QSReverbProcessor::reset()
{
    reverb.reset();
    outputGain.reset();
}

void QSReverbProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               const QSModulationData* modulation, int level, int index, int effectIndex,
                                               const std::int32_t* tags, int numTags)
{
    // The base values return in the first block without matching entries.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    // Only these two assignments lower the flag that applyModulation raises, so a step's values
    // cannot outlive their block.
    modulationActive = false;
}

bool QSReverbProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                              const std::int32_t* tags, int numTags) const
{
    // These are the same three parameters that applyModulation modulates; keep the two lists in
    // step.
    return hasEffectModulation (modulation,
                                { QSBindingParameter::FX_REVERB_WET_LEVEL, QSBindingParameter::FX_REVERB_ROOM_SIZE,
                                  QSBindingParameter::FX_REVERB_DAMPING },
                                level, index, effectIndex, tags, numTags);
}

void QSReverbProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                         const std::int32_t* tags, int numTags)
{
    // Each step starts from the base values, not from the previous step's result, so steps do not
    // add up. The base is also the fallback: with a wet level of 0.4, a modulated 1.7 becomes 1
    // and a NaN becomes 0.4.
    const float w = wetLevel.load(), r = roomSize.load(), d = damping.load();
    modulationActive = true;
    modulatedWetLevel = clampUnit (
        modulateValue (stepEntries, QSBindingParameter::FX_REVERB_WET_LEVEL, w, level, index, effectIndex, tags, numTags), w);
    modulatedRoomSize = clampUnit (
        modulateValue (stepEntries, QSBindingParameter::FX_REVERB_ROOM_SIZE, r, level, index, effectIndex, tags, numTags), r);
    modulatedDamping = clampUnit (
        modulateValue (stepEntries, QSBindingParameter::FX_REVERB_DAMPING, d, level, index, effectIndex, tags, numTags), d);
}

void QSReverbProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    if (modulationActive)
        updateReverb (modulatedRoomSize, modulatedDamping, modulatedWetLevel);
    else
        updateReverb (roomSize.load(), damping.load(), wetLevel.load());

    // Tested after updateReverb, so it sees this piece's own wet level, modulated or not.
    // Returning here also bypasses the gain stage, which leaves the dry signal at full level.
    if (skipWhenInactive.load (std::memory_order_relaxed) && parametersInUse.wetLevel < 0.00001f)
        return;

    juce::ScopedNoDenormals noDenormals;

    // Leaving here skips endSubBlock as well, so the output count and the idle state stay as they
    // are until sound arrives.
    if (tailIdle.beginSubBlock (buffer, startSample, numSamples))
        return;

    const int channels = buffer.getNumChannels();

    if (channels == 1 || channels == 2)
    {
        // The block points into the buffer's own memory from startSample on, so the reverb
        // replaces just this piece.
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) startSample,
                                            (size_t) numSamples);
        juce::dsp::ProcessContextReplacing<float> context (block);
        reverb.process (context);
    }

    // As a linear factor, -6 dB is about 0.501. It applies to every channel, even when the channel
    // count kept the reverb from running.
    const float factor = outputGain.getGainLinear();

    for (int channel = 0; channel < channels; ++channel)
        buffer.applyGain (channel, startSample, numSamples, factor);

    tailIdle.endSubBlock (buffer, startSample, numSamples);
}
