/*
 * Splits a block into pieces and decides when modulation is applied, leaving the sound itself to
 * each effect's processSubBlock. processWithModulation asks hasModulationTargets first; without
 * targets it takes the plain processBlock path, otherwise it alternates applyModulation and
 * processing step by step. Both paths end in processInPieces, which enforces the length limit. The
 * static helpers at the end let effects look up and apply their own entries.
 */
#include "QSModulatableProcessorBase.h"

#include "core/QSConstants.h"
#include "engine/QSBinding.h"

#include <cmath>

void QSModulatableProcessorBase::processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                                        const QSModulationData* modulation, int level, int index, int effectIndex,
                                                        const std::int32_t* tags, int numTags)
{
    juce::ScopedNoDenormals noDenormals;

    if (!enabled.load (std::memory_order_relaxed))
        return;

    if (modulation == nullptr || !hasModulationTargets (*modulation, level, index, effectIndex, tags, numTags))
    {
        processBlock (buffer, midi);
        return;
    }

    const int numSamples = buffer.getNumSamples();
    const int numHeldSteps = modulation->getNumUsedSteps();

    // With steps of 64, a block of 150 samples gives pieces of 64, 64 and 22. If the data holds
    // two steps, the third is processed without an applyModulation call, so the effect must keep
    // its last values by itself.
    for (int start = 0, step = 0; start < numSamples; start += QSConstants::modulationStepSize, ++step)
    {
        if (step < numHeldSteps)
            applyModulation (modulation->getStep (step), level, index, effectIndex, tags, numTags);

        processInPieces (buffer, start, juce::jmin (QSConstants::modulationStepSize, numSamples - start));
    }
}

// An effect without modulatable parameters can leave this and applyModulation alone: it then takes
// the processBlock path. An effect that has some must override both.
bool QSModulatableProcessorBase::hasModulationTargets (const QSModulationData&, int, int, int, const std::int32_t*, int) const
{
    return false;
}

void QSModulatableProcessorBase::applyModulation (const QSModulationData::Step&, int, int, int, const std::int32_t*, int) { }

void QSModulatableProcessorBase::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    if (enabled.load (std::memory_order_relaxed))
        processInPieces (buffer, 0, buffer.getNumSamples());
}

void QSModulatableProcessorBase::processInPieces (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    // Before a block size is known, the whole range goes out as one piece. With a prepared size of
    // 512, 1000 samples become 512 and 488; with 32, a 64-sample step becomes two pieces under the
    // same values.
    const int maxPiece = preparedBlockSize > 0 ? preparedBlockSize : numSamples;

    while (numSamples > 0)
    {
        const int piece = juce::jmin (maxPiece, numSamples);
        processSubBlock (buffer, startSample, piece);
        startSample += piece;
        numSamples -= piece;
    }
}

bool QSModulatableProcessorBase::isSilent (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    // This amplitude is -100 dB relative to full scale. An empty range also counts as silent.
    constexpr float silenceThreshold = 0.00001f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = buffer.getReadPointer (channel);

        for (int i = startSample; i < startSample + numSamples; ++i)
            if (std::abs (samples[i]) > silenceThreshold)
                return false;
    }

    return true;
}

bool QSModulatableProcessorBase::hasEffectModulation (const QSModulationData& modulation, std::initializer_list<int> parameters,
                                                      int level, int index, int effectIndex, const std::int32_t* tags,
                                                      int numTags) noexcept
{
    for (int parameter : parameters)
        if (modulation.findModulation (QSBindingType::effect, level, parameter, index, effectIndex, tags, numTags))
            return true;

    return false;
}

float QSModulatableProcessorBase::modulateValue (const QSModulationData::Step& stepEntries, int parameter, float baseValue,
                                                 int level, int index, int effectIndex, const std::int32_t* tags,
                                                 int numTags) noexcept
{
    float value = baseValue;

    // Order matters: from 1000, add 500 then multiply by 2 gives 3000, while the reverse gives
    // 2500. No clamping happens here, so the caller must limit the result.
    for (const auto& entry : stepEntries)
        if (QSModulationData::entryMatches (entry, QSBindingType::effect, level, parameter, index, effectIndex, tags, numTags))
            value = (float) entry.applyTo ((double) value);

    return value;
}
