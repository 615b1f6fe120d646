/*
 * Runs the main channels through two compressor stages, an output gain and a clip, sample by
 * sample. Settings and setters only store atomic base values; processSubBlock picks these up, or
 * the modulated values while modulation is active, and applyParameters hands on what changed to
 * the second stage and the output gain. The values last applied are remembered, so unchanged
 * blocks leave the stages alone. prepareToPlay has to come before processing, since it sizes the
 * stages and sets the length of the gain ramp.
 */
#include "QSLimiterProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

namespace
{
constexpr double outputGainRampSeconds = 0.001;
constexpr float silenceDecibels = -100.0f;

/** The parameter code of the limiter's release, which no binding name produces. */
constexpr int releaseParameter = 35;

// The threshold's inverse as a gain: 0 dB gives 1 and -6 dB gives about 1.995, which lifts a
// signal held at the threshold back to full scale. A threshold of 100 dB or more gives 0, because
// its negative reaches the silence floor.
float outputGainFor (float threshold) noexcept
{
    return juce::Decibels::decibelsToGain (-threshold, silenceDecibels);
}
} // namespace

QSLimiterProcessor::QSLimiterProcessor()
{
    firstStage.setThreshold (firstStageThreshold);
    firstStage.setRatio (firstStageRatio);
    firstStage.setAttack (firstStageAttackMs);
    firstStage.setRelease (firstStageReleaseMs);

    secondStage.setRatio (secondStageRatio);
    secondStage.setAttack (secondStageAttackMs);
    // applyParameters skips values equal to the applied ones, so the starting values have to reach
    // the stage here.
    secondStage.setThreshold (appliedThreshold);
    secondStage.setRelease (appliedRelease);

    outputGain.setCurrentAndTargetValue (outputGainFor (0.0f));
}

void QSLimiterProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0 || blockSize <= 0)
        return;

    currentSampleRate = sampleRate;
    // Each stage allocates its envelopes for this many channels, which is why processSubBlock
    // never goes beyond numChannels.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) blockSize, (juce::uint32) juce::jmax (1, numChannels) };
    firstStage.prepare (spec);
    secondStage.prepare (spec);

    // The parameters go in before the reset, so the gain jumps to its new value instead of ramping
    // during the first block.
    applyParameters (baseThreshold.load(), baseRelease.load());
    reset();
}

void QSLimiterProcessor::reset()
{
    firstStage.reset();
    secondStage.reset();

    outputGain.reset (currentSampleRate, outputGainRampSeconds);
    outputGain.setCurrentAndTargetValue (outputGainFor (appliedThreshold));
}

void QSLimiterProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();

    const auto threshold = effectSetting->threshold.load();
    // A NaN compares unequal to everything, so without the finite check it would be stored as a
    // new threshold.
    if (std::isfinite (threshold) && threshold != baseThreshold.load())
        baseThreshold = threshold;

    const auto release = effectSetting->release.load();
    if (std::isfinite (release) && release >= 0.0f && release != baseRelease.load())
        baseRelease = release;
}

void QSLimiterProcessor::setThreshold (float decibels)
{
    if (std::isfinite (decibels))
        baseThreshold = decibels;
}

void QSLimiterProcessor::setRelease (float milliseconds)
{
    if (std::isfinite (milliseconds) && milliseconds >= 0.0f)
        baseRelease = milliseconds;
}

void QSLimiterProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                const QSModulationData* modulation, int level, int index, int effectIndex,
                                                const std::int32_t* tags, int numTags)
{
    // Modulated values last for their block only; the next block starts from the base again.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSLimiterProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                               const std::int32_t* tags, int numTags) const
{
    // These have to be the same two parameters that applyModulation reads.
    return hasEffectModulation (modulation, { QSBindingParameter::FX_THRESHOLD, releaseParameter }, level, index, effectIndex,
                                tags, numTags);
}

void QSLimiterProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                          const std::int32_t* tags, int numTags)
{
    const auto threshold = baseThreshold.load();
    const auto release = baseRelease.load();

    runningThreshold =
        modulateValue (stepEntries, QSBindingParameter::FX_THRESHOLD, threshold, level, index, effectIndex, tags, numTags);
    runningRelease = modulateValue (stepEntries, releaseParameter, release, level, index, effectIndex, tags, numTags);

    // An unusable result falls back to the base value, so the stages receive only finite numbers
    // and no negative modulated release.
    if (!std::isfinite (runningThreshold))
        runningThreshold = threshold;
    if (!std::isfinite (runningRelease) || runningRelease < 0.0f)
        runningRelease = release;

    modulationActive = true;
}

void QSLimiterProcessor::applyParameters (float threshold, float release) noexcept
{
    // The stage takes the new threshold at once, while the output gain glides to its new target to
    // avoid a step in level.
    if (threshold != appliedThreshold)
    {
        appliedThreshold = threshold;
        secondStage.setThreshold (threshold);
        outputGain.setTargetValue (outputGainFor (threshold));
    }

    if (release != appliedRelease)
    {
        appliedRelease = release;
        secondStage.setRelease (release);
    }
}

void QSLimiterProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // When disabled, the block passes untouched, without even the clip, and parameter changes wait
    // for the next enabled block.
    if (!enabled.load (std::memory_order_relaxed))
        return;

    // A modulated value that equals its base leaves the base in force.
    const auto threshold = baseThreshold.load();
    const auto release = baseRelease.load();
    applyParameters (modulationActive && runningThreshold != threshold ? runningThreshold : threshold,
                     modulationActive && runningRelease != release ? runningRelease : release);

    // The limit of 2 matches the size of the pointer array below.
    const int channels = juce::jmin (numChannels, buffer.getNumChannels(), 2);
    if (channels <= 0 || numSamples <= 0)
        return;

    float* samples[2] = { buffer.getWritePointer (0, startSample),
                          channels > 1 ? buffer.getWritePointer (1, startSample) : nullptr };

    for (int i = 0; i < numSamples; ++i)
    {
        // Taken once per sample and shared by the channels; taking it per channel would run the
        // ramp twice as fast in stereo and give left and right different gains.
        const auto gain = outputGain.getNextValue();

        for (int channel = 0; channel < channels; ++channel)
        {
            // A sample that is not a number would poison both stages' envelopes for good.
            auto x = samples[channel][i];
            if (!std::isfinite (x))
                x = 0.0f;

            x = firstStage.processSample (channel, x);
            x = secondStage.processSample (channel, x) * gain;
            // The ratio is finite, so peaks can still pass slightly over: at a 0 dB threshold an
            // envelope of 2 leaves about 1.0007, which is cut to 1 here.
            samples[channel][i] = juce::jlimit (-1.0f, 1.0f, x);
        }
    }
}
