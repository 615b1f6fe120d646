#pragma once

#include "QSEffectChainTestSupport.h"
#include "QSFilterEffectTestSupport.h"

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"

#include <cmath>
#include <functional>
#include <vector>

namespace qstest
{
/** An effect entry at instrument level, without group or tags, for the effect at slot 0. */
inline QSModulationEntry makeEffectEntry (int parameter, double value, int mode = QSModulationEntry::set)
{
    QSModulationEntry entry;
    entry.type = QSBindingType::effect;
    entry.level = QSBindingLevel::instrument;
    entry.parameter = parameter;
    entry.effectIndex = 0;
    entry.mode = mode;
    entry.value = value;
    return entry;
}

/** Modulation data holding the entries in every step of a block of numSamples. */
inline void fillSteps (QSModulationData& data, int numSamples, std::initializer_list<QSModulationEntry> entries)
{
    data.clear();

    for (int step = 0; step * 64 < numSamples; ++step)
        for (const auto& entry : entries)
            data.addEntry (step, entry);
}

/** Renders the stereo input (channel 0 and 1 given as functions of the sample index) through the
    processor in blocks, and gives the output of both channels. */
inline std::array<std::vector<float>, 2> render (QSModulatableProcessorBase& processor, int totalSamples,
                                                 const std::function<float (int channel, int index)>& input, int blockSize = 512,
                                                 const QSModulationData* modulation = nullptr)
{
    std::array<std::vector<float>, 2> output { std::vector<float> ((size_t) totalSamples),
                                               std::vector<float> ((size_t) totalSamples) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const int n = juce::jmin (blockSize, totalSamples - start);
        buffer.setSize (2, n, false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < n; ++i)
                buffer.setSample (channel, i, input (channel, start + i));

        processor.processWithModulation (buffer, midi, modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < n; ++i)
                output[(size_t) channel][(size_t) (start + i)] = buffer.getSample (channel, i);
    }

    return output;
}

/** A unit impulse at sample 0 on both channels. */
inline float impulse (int, int index)
{
    return index == 0 ? 1.0f : 0.0f;
}

/** The first index at or after from whose magnitude exceeds the threshold; -1 when none. */
inline int findFirstAbove (const std::vector<float>& samples, int from, float threshold = 1.0e-6f)
{
    for (int i = from; i < (int) samples.size(); ++i)
        if (std::abs (samples[(size_t) i]) > threshold)
            return i;

    return -1;
}

/** The magnitude-weighted mean position of the samples in from .. to - 1. */
inline double centroid (const std::vector<float>& samples, int from, int to)
{
    double weighted = 0.0, total = 0.0;

    for (int i = from; i < to; ++i)
    {
        weighted += i * (double) std::abs (samples[(size_t) i]);
        total += std::abs (samples[(size_t) i]);
    }

    return total > 0.0 ? weighted / total : -1.0;
}

/** The four kinds of input of the generic guard: zeros, full scale, +-1e5 and random. */
inline float guardInput (int kind, int channel, int index, juce::Random& random)
{
    switch (kind)
    {
        case 0:
            return 0.0f;
        case 1:
            return (index / 7 + channel) % 2 == 0 ? 1.0f : -1.0f;
        case 2:
            return (index / 3 + channel) % 2 == 0 ? 1.0e5f : -1.0e5f;
        default:
            return random.nextFloat() * 2.0f - 1.0f;
    }
}
} // namespace qstest
