/*
 * Shapes audio with a tanh curve after a smoothed drive gain and scales the result by a smoothed
 * output level. Settings reach the audio code as atomic base values; processSubBlock notices a
 * changed one and retargets its smoother, while applyModulation retargets the same smoothers from
 * modulation. shapeBlock then steps the smoothers and calls shape for each sample, at the original
 * or at four times the rate. prepareToPlay has to succeed once before the oversampled path is
 * used.
 */
#include "QSWaveShaperProcessor.h"

#include "engine/QSBinding.h"

#include <cmath>

namespace
{
float finiteOr (float value, float fallback) noexcept
{
    // Replaces NaN and infinity before the callers apply jlimit, which would let a NaN through.
    return std::isfinite (value) ? value : fallback;
}

// The setting's ranges; modulated values are kept to them too, as drive x boost beyond them
// overflows to infinity and 0 x infinity turns silence into a full-scale offset.
float clampDrive (float value, float fallback) noexcept
{
    return juce::jlimit (0.0f, 1000.0f, finiteOr (value, fallback));
}

float clampOutputLevel (float value, float fallback) noexcept
{
    return juce::jlimit (0.0f, 10.0f, finiteOr (value, fallback));
}

float clampDriveBoost (float value, float fallback) noexcept
{
    return juce::jlimit (0.0f, 1.0f, finiteOr (value, fallback));
}
} // namespace

// The second argument of Oversampling is an exponent: two stages of doubling give four times the
// rate, which the stride of 4 in processSubBlock relies on.
QSWaveShaperProcessor::QSWaveShaperProcessor() :
    oversampler (std::make_unique<juce::dsp::Oversampling<float>> (
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, false))
{
    for (size_t i = 0; i < tanhTable.size(); ++i)
        tanhTable[i] = (float) std::tanh (-20.0 + (double) i * 0.0390625);
}

void QSWaveShaperProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    // Only the atomics change here. The smoothers belong to the audio code, which picks the new
    // values up in processSubBlock.
    baseDrive = clampDrive (effectSetting->drive.load(), 0.0f);
    baseOutputLevel = clampOutputLevel (effectSetting->outputLevel.load(), 0.0f);
    baseDriveBoost = clampDriveBoost (effectSetting->driveBoost.load(), 0.0f);
    highQuality = effectSetting->highQuality.load();
}

void QSWaveShaperProcessor::prepareToPlay (double newSampleRate, int blockSize)
{
    if (newSampleRate <= 0.0 || blockSize <= 0)
        return;

    sampleRate = newSampleRate;
    channels = juce::jlimit (1, 2, numChannels);
    // Reserves room for blocks of up to blockSize samples, so it has to come before any
    // upsampling, and later blocks must not be longer.
    oversampler->initProcessing ((size_t) blockSize);
    oversamplerReady = true;
    reset();
}

void QSWaveShaperProcessor::reset()
{
    oversampler->reset();
    // Jumps to the base values without a ramp. The applied copies are set as well, or the next
    // block would take the same values for a setting change.
    drive = appliedDrive = baseDrive.load();
    outputLevel = appliedOutputLevel = baseOutputLevel.load();
    driveBoost = appliedDriveBoost = baseDriveBoost.load();

    for (auto* smoother : { &smoothedDrive, &smoothedOutputLevel, &smoothedDriveBoost })
        smoother->reset ((int) std::floor (0.1 * sampleRate));

    smoothedDrive.setCurrentAndTargetValue (drive);
    smoothedOutputLevel.setCurrentAndTargetValue (outputLevel);
    smoothedDriveBoost.setCurrentAndTargetValue (driveBoost);
}

bool QSWaveShaperProcessor::hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                                  const std::int32_t* tags, int numTags) const
{
    return hasEffectModulation (
        modulation, { QSBindingParameter::FX_DRIVE, QSBindingParameter::FX_DRIVE_BOOST, QSBindingParameter::FX_OUTPUT_LEVEL },
        level, index, effectIndex, tags, numTags);
}

void QSWaveShaperProcessor::applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                             const std::int32_t* tags, int numTags)
{
    const float d = baseDrive.load(), o = baseOutputLevel.load(), b = baseDriveBoost.load();
    drive =
        clampDrive (modulateValue (stepEntries, QSBindingParameter::FX_DRIVE, d, level, index, effectIndex, tags, numTags), d);
    outputLevel = clampOutputLevel (
        modulateValue (stepEntries, QSBindingParameter::FX_OUTPUT_LEVEL, o, level, index, effectIndex, tags, numTags), o);
    driveBoost = clampDriveBoost (
        modulateValue (stepEntries, QSBindingParameter::FX_DRIVE_BOOST, b, level, index, effectIndex, tags, numTags), b);

    if (drive != d)
        smoothedDrive.setTargetValue (drive);
    if (outputLevel != o)
        smoothedOutputLevel.setTargetValue (outputLevel);
    if (driveBoost != b)
        smoothedDriveBoost.setTargetValue (driveBoost);
}

// Evaluates the curve for an already driven sample. Near zero the ratio of polynomials follows
// tanh closely: for 1 it gives 152839 / 200683, about 0.7616. Outside -5..5 the table is
// interpolated linearly: 6 gives p = 665.6, a point 0.6 of the way from entry 665 to 666.
float QSWaveShaperProcessor::shape (float y) const noexcept
{
    if (y >= -5.0f && y <= 5.0f)
    {
        const float y2 = y * y;
        return y * (135135.0f + y2 * (17325.0f + y2 * (378.0f + y2)))
               / (135135.0f + y2 * (62370.0f + y2 * (3150.0f + 28.0f * y2)));
    }

    if (!(y > -20.0f)) // also NaN
        return tanhTable[0];

    const float p = (y + 20.0f) / 0.0390625f;

    // Keeps i at 1022 or less, as the interpolation also reads entry i + 1. Positive infinity ends
    // here too.
    if (!(p < 1023.0f))
        return tanhTable[1023];

    const int i = (int) p;
    return tanhTable[(size_t) i] + (p - (float) i) * (tanhTable[(size_t) i + 1] - tanhTable[(size_t) i]);
}

void QSWaveShaperProcessor::shapeBlock (float* const* data, int numChannelsToShape, int numSamples, int smootherStride) noexcept
{
    float dv = smoothedDrive.getCurrentValue(), ov = smoothedOutputLevel.getCurrentValue(),
          bv = smoothedDriveBoost.getCurrentValue();

    for (int i = 0; i < numSamples; ++i)
    {
        // The smoothers advance once per smootherStride samples, so that with a stride of 4 a ramp
        // takes as long as it does without oversampling.
        if (i % smootherStride == 0)
        {
            dv = smoothedDrive.getNextValue();
            ov = smoothedOutputLevel.getNextValue();
            bv = smoothedDriveBoost.getNextValue();
        }

        // The boost raises the gain with the square of the drive: drive 10 and boost 0.5 give k =
        // 2.25 and a total gain of 22.5.
        const float k = 1.0f + 0.25f * bv * dv;

        for (int c = 0; c < numChannelsToShape; ++c)
            data[c][i] = shape ((dv * data[c][i]) * k) * ov;
    }
}

void QSWaveShaperProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed))
        return;

    // A setting change ramps the smoothers to the new base values.
    const float d = baseDrive.load(), o = baseOutputLevel.load(), b = baseDriveBoost.load();

    // Compared with the last applied base value and not with drive, so that a target set by
    // applyModulation is not overwritten while the setting stays the same.
    if (d != appliedDrive)
        smoothedDrive.setTargetValue (drive = appliedDrive = d);
    if (o != appliedOutputLevel)
        smoothedOutputLevel.setTargetValue (outputLevel = appliedOutputLevel = o);
    if (b != appliedDriveBoost)
        smoothedDriveBoost.setTargetValue (driveBoost = appliedDriveBoost = b);

    // Even at these neutral values the curve would bend the signal, 0.5 coming out near 0.46. With
    // skipWhenInactive set the buffer is left as it is.
    if (skipWhenInactive.load (std::memory_order_relaxed) && drive == 1.0f && driveBoost == 0.0f && outputLevel == 1.0f)
        return;

    juce::ScopedNoDenormals noDenormals;

    // Two is the limit because the oversampler is built for two channels and the pointer arrays
    // below hold two.
    const int numToShape = juce::jmin (numChannels, buffer.getNumChannels(), 2);

    if (numToShape <= 0)
        return;

    if (highQuality.load (std::memory_order_relaxed) && oversamplerReady)
    {
        // The block refers to the buffer's own memory from startSample on, so processSamplesDown
        // writes the result back over the input.
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) numToShape, (size_t) startSample,
                                            (size_t) numSamples);
        auto up = oversampler->processSamplesUp (block);
        float* pointers[2] = { up.getChannelPointer (0), numToShape > 1 ? up.getChannelPointer (1) : nullptr };
        shapeBlock (pointers, numToShape, (int) up.getNumSamples(), 4);
        oversampler->processSamplesDown (block);
    }
    else
    {
        float* pointers[2] = { buffer.getWritePointer (0, startSample),
                               numToShape > 1 ? buffer.getWritePointer (1, startSample) : nullptr };
        shapeBlock (pointers, numToShape, numSamples, 1);
    }
}
