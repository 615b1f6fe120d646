#pragma once

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"
#include "processor/effects/QSModulatableProcessorBase.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
inline QSModulationData makeEffectModulation (const std::vector<int>& parameters, double value, int mode = QSModulationEntry::set,
                                              int numSteps = 16)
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

inline QSModulationData makeEffectModulation (std::initializer_list<int> parameters, double value,
                                              int mode = QSModulationEntry::set, int numSteps = 16)
{
    return makeEffectModulation (std::vector<int> (parameters), value, mode, numSteps);
}

/** The parameter codes (0..127) the processor answers to through effect modulation at the
    guard's position, found by asking it about each code in turn. */
inline std::vector<int> findModulatedParameters (const QSModulatableProcessorBase& processor)
{
    std::vector<int> found;

    for (int parameter = 0; parameter < 128; ++parameter)
    {
        const auto probe = makeEffectModulation ({ parameter }, 1.0, QSModulationEntry::set, 1);

        if (processor.hasModulationTargets (probe, QSBindingLevel::instrument, -1, 0, nullptr, 0))
            found.push_back (parameter);
    }

    return found;
}

struct SweepResult
{
    int numCases = 0;
    std::vector<int> parameters;
    std::string failures; // one line per failing case
};

/** The modulation sweep of the generic guard. For each parameter the processor modulates, and
    for all of them at once, every extreme value (+-1e9, +-the largest float, 1e30, NaN, +-inf,
    +-1e5, 0, a tiny value) in
    every mode (set, add, multiply) is applied to a fresh processor from makeProcessor: first
    to silence, which must stay silent (no effect makes sound of nothing), then through the
    guard's inputs, whose output must stay finite and below maxOutput. */
inline SweepResult runModulationSweep (const std::function<std::unique_ptr<QSModulatableProcessorBase>()>& makeProcessor,
                                       int channels, int blockSize, float maxOutput)
{
    SweepResult result;
    auto first = makeProcessor();

    if (first == nullptr)
    {
        result.failures = "no processor";
        return result;
    }

    result.parameters = findModulatedParameters (*first);
    first.reset();

    std::vector<std::vector<int>> targets;

    for (int parameter : result.parameters)
        targets.push_back ({ parameter });

    // All at once: products of parameters (drive x boost) overflow where each alone does not.
    // An effect with nothing to modulate still gets the silence and guard inputs once.
    if (result.parameters.size() != 1)
        targets.push_back (result.parameters);

    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double largestFloat = std::numeric_limits<float>::max();
    const double values[] = { 1.0e9,    -1.0e9,    largestFloat, -largestFloat, 1.0e30, std::numeric_limits<double>::quiet_NaN(),
                              infinity, -infinity, 1.0e5,        -1.0e5,        0.0,    1.0e-30 };
    const int modes[] = { QSModulationEntry::set, QSModulationEntry::add, QSModulationEntry::multiply };
    juce::MidiBuffer midi;

    for (const auto& target : targets)
        for (double value : values)
            for (int mode : modes)
            {
                const auto modulation = makeEffectModulation (target, value, mode);
                auto processor = makeProcessor();
                ++result.numCases;
                float silentPeak = 0.0f;
                juce::AudioBuffer<float> buffer (channels, blockSize);

                for (int block = 0; block < 8; ++block)
                {
                    buffer.clear();
                    processor->processWithModulation (buffer, midi, &modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            const float y = std::abs (buffer.getSample (c, i));
                            silentPeak = std::isfinite (y) ? juce::jmax (silentPeak, y) : std::numeric_limits<float>::infinity();
                        }
                }

                const auto guard = runGuard (*processor, channels, blockSize, &modulation, 32);

                if (!(silentPeak <= 1.0e-4f) || !guard.allFinite || !(guard.maxOutput <= maxOutput))
                {
                    std::string parameters;

                    for (int parameter : target)
                        parameters += std::to_string (parameter) + " ";

                    result.failures += "parameters " + parameters + "mode " + std::to_string (mode) + " value "
                                       + std::to_string (value) + ": silence gives " + std::to_string (silentPeak)
                                       + (guard.allFinite ? ", peak " : ", NOT FINITE, peak ") + std::to_string (guard.maxOutput)
                                       + "\n";
                }
            }

    return result;
}
} // namespace qstest
