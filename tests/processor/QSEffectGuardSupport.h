#pragma once

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"
#include "processor/effects/QSModulatableProcessorBase.h"

#include <cmath>
#include <initializer_list>
#include <random>

namespace qstest
{
struct GuardResult
{
    bool allFinite = true;
    float maxOutput = 0.0f;
};

/** Feeds the processor many blocks of zeros, full scale, +-1e5 and random input (in turns of 8
    blocks each) with the modulation (may be null), and reports whether every output sample was
    finite and the largest output magnitude. */
inline GuardResult runGuard (QSModulatableProcessorBase& processor, int channels, int blockSize,
                             const QSModulationData* modulation = nullptr, int numBlocks = 96)
{
    GuardResult result;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < numBlocks; ++block)
    {
        const int kind = (block / 8) % 4;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float alternating = (i % 2 == 0) ? 1.0f : -1.0f;
                const float values[] = { 0.0f, alternating, alternating * 1.0e5f, uniform (random) };
                buffer.setSample (c, i, values[kind]);
            }

        processor.processWithModulation (buffer, midi, modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (c, i);

                if (!std::isfinite (y))
                    result.allFinite = false;
                else
                    result.maxOutput = juce::jmax (result.maxOutput, std::abs (y));
            }
    }

    return result;
}

/** Modulation data whose first steps hold one effect entry per parameter, all with the value and mode. */
inline QSModulationData makeEffectModulation (std::initializer_list<int> parameters, double value,
                                              int mode = QSModulationEntry::set, int numSteps = 16)
{
    QSModulationData data (numSteps, (int) parameters.size());

    for (int step = 0; step < numSteps; ++step)
        for (int parameter : parameters)
        {
            QSModulationEntry entry;
            entry.type = QSBindingType::effect;
            entry.level = QSBindingLevel::instrument;
            entry.parameter = parameter;
            entry.effectIndex = 0;
            entry.mode = mode;
            entry.value = value;
            data.addEntry (step, entry);
        }

    return data;
}
} // namespace qstest
