/*
 * A two-channel feedback delay whose time is given in seconds or as a tempo division. Settings and
 * tempo arrive in atomics; getBaseValues gathers them into one Values, and applyModulation
 * replaces parts of a copy for a step. For each piece processSubBlock takes one of the two, and
 * updateDelays turns its time and offset into a target for each channel's smoother, which the
 * sample loop follows. prepareToPlay has to come first: until then processSubBlock leaves the
 * audio alone and reset does nothing.
 */
#include "QSDelayProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

namespace
{
// The lengths of the tempo divisions, shortest first, in beats.
constexpr double divisionBeats[QSDelayProcessor::numDivisions] = {
    1.0 / 24.0, 1.0 / 16.0, 1.0 / 12.0, 3.0 / 32.0, 1.0 / 8.0, 1.0 / 6.0, 3.0 / 16.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0, 1.0 / 2.0,
    2.0 / 3.0,  3.0 / 4.0,  1.0,        4.0 / 3.0,  3.0 / 2.0, 2.0,       8.0 / 3.0,  3.0,       4.0,       6.0
};

float clampUnit (float value) noexcept
{
    // jlimit would return a NaN unchanged, so a value that isn't finite becomes 0 here.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}
} // namespace

QSDelayProcessor::QSDelayProcessor (QSTempoManager* tempoToFollow) : tempo (tempoToFollow)
{
    if (tempo != nullptr)
    {
        // Takes the current tempo at once, so the first delay time need not wait for a
        // tempoChanged call.
        bpm = tempo->getBpm();
        tempo->addListener (this);
    }
}

QSDelayProcessor::~QSDelayProcessor()
{
    // The pointer is used here once more, so the tempo manager has to outlive this processor.
    if (tempo != nullptr)
        tempo->removeListener (this);
}

double QSDelayProcessor::getDivisionBeats (float divisionIndex) noexcept
{
    // Limited before the cast, since converting an out-of-range float to int is undefined. The
    // fraction is dropped: 13.9 gives index 13, one beat, and -2 gives index 0, 1/24 beat.
    const int index = std::isfinite (divisionIndex) ? (int) juce::jlimit (0.0f, (float) (numDivisions - 1), divisionIndex) : 0;
    return divisionBeats[index];
}

float QSDelayProcessor::getDelayTimeSeconds (int format, float delayTime, float beatsPerMinute) noexcept
{
    // Seconds aren't limited here; getChannelDelaySeconds does that once the stereo offset is in.
    if (format != 1)
        return finiteOr (delayTime, minDelaySeconds);

    // A tempo of zero, below zero or not finite would give a useless time, so the default stands
    // in. At 120 bpm, index 10 (half a beat) gives 60 / 120 x 0.5 = 0.25 s.
    const float usableBpm = beatsPerMinute > 0.0f && std::isfinite (beatsPerMinute) ? beatsPerMinute : QSTempoManager::defaultBpm;
    return (float) (60.0 / (double) usableBpm * getDivisionBeats (delayTime));
}

float QSDelayProcessor::getChannelDelaySeconds (float delayTime, float stereoOffset, int channel) noexcept
{
    // The offset is split evenly around the time: 0.5 s with an offset of -0.02 gives 0.51 s on
    // the left and 0.49 s on the right.
    const float half = stereoOffset / 2.0f;
    const float seconds = channel == 0 ? delayTime - half : delayTime + half;

    if (!(seconds >= minDelaySeconds)) // also NaN
        return minDelaySeconds;

    return juce::jmin (maxDelaySeconds, seconds);
}

void QSDelayProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    baseWetLevel = clampUnit (effectSetting->wetLevel.load());
    timeFormat = effectSetting->delayTimeFormat.load() == 1 ? 1 : 0;
    // Kept without a range limit because its meaning depends on timeFormat: seconds, or an index
    // into the divisions.
    baseDelayTime = finiteOr (effectSetting->delayTime.load(), 0.5f);
    baseStereoOffset = finiteOr (effectSetting->stereoOffset.load(), 0.0f);
    baseFeedback = clampUnit (effectSetting->feedback.load());
}

void QSDelayProcessor::tempoChanged (float newBpm, float)
{
    // An unusable tempo is ignored and the last good one stays.
    if (newBpm > 0.0f && std::isfinite (newBpm))
        bpm = newBpm;
}

QSDelayProcessor::Values QSDelayProcessor::getBaseValues() const noexcept
{
    Values values;
    values.wetLevel = baseWetLevel.load (std::memory_order_relaxed);
    // Worked out anew on each call, so a tempo change reaches the next unmodulated piece without
    // another updateFromSettings.
    values.delayTime = getDelayTimeSeconds (timeFormat.load (std::memory_order_relaxed),
                                            baseDelayTime.load (std::memory_order_relaxed), bpm.load (std::memory_order_relaxed));
    values.stereoOffset = baseStereoOffset.load (std::memory_order_relaxed);
    values.feedback = baseFeedback.load (std::memory_order_relaxed);
    return values;
}

void QSDelayProcessor::updateDelays (const Values& values, bool jump) noexcept
{
    // With jump set, equal values must not return early: prepareToPlay passes inUse itself, so
    // they always match there, yet the smoothers still need their delays for the new rate.
    if (!jump && values.delayTime == inUse.delayTime && values.stereoOffset == inUse.stereoOffset)
        return;

    inUse.delayTime = values.delayTime;
    inUse.stereoOffset = values.stereoOffset;

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto seconds = getChannelDelaySeconds (values.delayTime, values.stereoOffset, channel);
        // Rounded to whole samples, so only a glide reads between two samples: 0.51 s at 48000 Hz
        // is 24480.
        const auto samples = juce::jmin (maxDelaySamples, (float) std::round ((double) seconds * sampleRate));
        auto& smoother = smoothedDelay[(size_t) channel];

        if (jump)
            smoother.setCurrentAndTargetValue (samples);
        else
            smoother.setTargetValue (samples);
    }
}

float QSDelayProcessor::getTargetDelaySamples (int channel) const noexcept
{
    // This is where the glide ends, not the delay heard at the moment.
    return smoothedDelay[channel == 0 ? 0 : 1].getTargetValue();
}

void QSDelayProcessor::prepareToPlay (double newSampleRate, int blockSize)
{
    if (!(newSampleRate > 0.0) || blockSize <= 0)
        return;

    sampleRate = newSampleRate;
    maxDelaySamples = (float) std::ceil ((double) maxDelaySeconds * newSampleRate);

    // One sample beyond the longest delay leaves room for the interpolation's second point.
    delayLine.setMaximumDelayInSamples ((int) maxDelaySamples + 1);
    delayLine.prepare ({ newSampleRate, (juce::uint32) blockSize, 2 });
    delayLine.reset();

    // The glide is counted in samples, so its length changes with the rate. The smoothers still
    // hold targets for the earlier rate until updateDelays jumps below.
    for (auto& smoother : smoothedDelay)
        smoother.reset ((int) std::floor (glideSeconds * newSampleRate));

    inUse = getBaseValues();
    updateDelays (inUse, true);
    prepared = true;
}

void QSDelayProcessor::reset()
{
    if (!prepared)
        return;

    delayLine.reset();

    // Ends a running glide at its target, so that the emptied line starts with a settled delay.
    for (auto& smoother : smoothedDelay)
        smoother.setCurrentAndTargetValue (smoother.getTargetValue());
}

void QSDelayProcessor::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                              const QSModulationData* modulation, int level, int index, int effectIndex,
                                              const std::int32_t* tags, int numTags)
{
    // applyModulation sets this flag; clearing it on both sides keeps one block's modulated values
    // out of the next block and out of direct calls of processSubBlock.
    modulationActive = false;
    QSModulatableProcessorBase::processWithModulation (buffer, midi, modulation, level, index, effectIndex, tags, numTags);
    modulationActive = false;
}

bool QSDelayProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                             const std::int32_t* tags, int numTags) const
{
    // Keep this list equal to the parameters that applyModulation modulates.
    return hasEffectModulation (modulation,
                                { QSBindingParameter::FX_WET_LEVEL, QSBindingParameter::FX_DELAY_TIME,
                                  QSBindingParameter::FX_STEREO_OFFSET, QSBindingParameter::FX_FEEDBACK },
                                level, index, effectIndex, tags, numTags);
}

void QSDelayProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                        const std::int32_t* tags, int numTags)
{
    const auto base = getBaseValues();
    const auto modulate = [&] (int parameter, float baseValue)
    { return modulateValue (stepEntries, parameter, baseValue, level, index, effectIndex, tags, numTags); };

    modulationActive = true;
    // Starts from the base values, so a time or offset that isn't modulated, or comes out not
    // finite, keeps the setting's value.
    modulated = base;
    modulated.wetLevel = clampUnit (modulate (QSBindingParameter::FX_WET_LEVEL, base.wetLevel));
    modulated.feedback = clampUnit (modulate (QSBindingParameter::FX_FEEDBACK, base.feedback));

    // A modulated time is read as seconds, also in musical time, where the setting's own value
    // is a division index.
    const float baseTime = baseDelayTime.load (std::memory_order_relaxed);
    const float time = modulate (QSBindingParameter::FX_DELAY_TIME, baseTime);

    // An unchanged result must not be taken as seconds. In musical time baseTime may be index 13,
    // which at 120 bpm stands for 0.5 s; base.delayTime already holds that, while 13 would be read
    // as 13 s.
    if (time != baseTime && std::isfinite (time))
        modulated.delayTime = juce::jlimit (minDelaySeconds, maxDelaySeconds, time);

    // The offset may be modulated below zero, as the setting's own offset is (-0.02 by
    // default), so that a modulation around the setting's value swings both ways.
    const float offset = modulate (QSBindingParameter::FX_STEREO_OFFSET, base.stereoOffset);

    // The limit applies only to a changed offset; the setting's own passes as it is.
    if (offset != base.stereoOffset && std::isfinite (offset))
        modulated.stereoOffset = juce::jlimit (-maxModulatedStereoOffset, maxModulatedStereoOffset, offset);
}

void QSDelayProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!prepared || !enabled.load (std::memory_order_relaxed))
        return;

    if (skipWhenInactive.load (std::memory_order_relaxed) && baseWetLevel.load (std::memory_order_relaxed) < 0.00001f)
        return;

    // Read once per piece: wet level and feedback stay constant within it, while the delay moves
    // sample by sample through the smoothers.
    const Values values = modulationActive ? modulated : getBaseValues();
    updateDelays (values, false);
    inUse.wetLevel = values.wetLevel;
    inUse.feedback = values.feedback;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const float limit = maxDelaySamples;

    for (int channel = 0; channel < channels; ++channel)
    {
        auto& smoother = smoothedDelay[(size_t) channel];
        float* samples = buffer.getWritePointer (channel, startSample);

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            const float d = smoother.getNextValue();
            // Read before the push below, because the sample pushed contains y. A negative or NaN
            // delay is passed as -1, which makes JUCE's delay line keep the delay it last used.
            const float y = delayLine.popSample (channel, d >= 0.0f ? juce::jmin (limit, d) : -1.0f);
            // With y = 0.5, feedback 0.5 and x = 0.25 this stores tanh (0.5), about 0.46. The
            // curve keeps the loop within -1 to 1 even at full feedback.
            float fedBack = std::tanh (y * values.feedback + x);

            // A NaN fed in would stay in the line for good; tanh bounds everything else.
            if (fedBack != fedBack)
                fedBack = 0.0f;

            delayLine.pushSample (channel, fedBack);
            // The dry signal keeps its full level and the echo is added on top, so a wet level of
            // 0 returns the input.
            samples[i] = y * values.wetLevel + x;
        }
    }
}
