#pragma once

#include "engine/QSModulationData.h"
#include "engine/QSModulatorHost.h"
#include "engine/QSModulatorSet.h"
#include "engine/QSWaveTables.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <vector>

namespace qstest
{
/** A sampler stand-in: the shared tables and a controller table that tests write. */
class FakeModulatorHost : public QSModulatorHost
{
public:
    const QSWaveTables& getWaveTables() const override { return tables; }

    int getControllerValue (int channel, int number) const override
    {
        return controllers[(size_t) (channel - 1)][(size_t) number];
    }

    void setController (int channel, int number, int value) { controllers[(size_t) (channel - 1)][(size_t) number] = value; }

private:
    QSWaveTables tables;
    std::array<std::array<int, 128>, 16> controllers {};
};

/** A <binding> that passes the modulator's value through to one effect parameter. */
inline juce::ValueTree makeBinding (const juce::String& parameter = "FX_MIX", int effectIndex = 0,
                                    const juce::String& modBehavior = "set")
{
    juce::ValueTree binding ("binding");
    binding.setProperty ("level", "instrument", nullptr);
    binding.setProperty ("type", "effect", nullptr);
    binding.setProperty ("parameter", parameter, nullptr);
    binding.setProperty ("effectIndex", effectIndex, nullptr);
    binding.setProperty ("modBehavior", modBehavior, nullptr);
    return binding;
}

/** A modulator element with the given attributes and one pass-through binding. */
inline juce::ValueTree makeModulator (const juce::String& type, const juce::String& scope,
                                      std::initializer_list<std::pair<const char*, juce::var>> attributes)
{
    juce::ValueTree element { juce::Identifier (type) };
    element.setProperty ("scope", scope, nullptr);

    for (const auto& [name, value] : attributes)
        element.setProperty (name, value, nullptr);

    element.appendChild (makeBinding(), nullptr);
    return element;
}

/** A one-modulator set, its modulation data and a way to run it block by block and read the value
    of each step's first entry. */
struct SingleModulatorRig
{
    SingleModulatorRig (juce::ValueTree element, double rate, int scope = QSModulatorSet::voiceScope) : modulators ("modulators")
    {
        modulators.appendChild (element, nullptr);
        set.createModulators (modulators, rate, scope);
    }

    /** Runs numSteps whole steps and returns the first entry's value of each. */
    std::vector<double> run (int numSteps, int blockSize = 512)
    {
        std::vector<double> values;
        const int stepsPerBlock = blockSize / 64;

        while ((int) values.size() < numSteps)
        {
            QSModulationData data (stepsPerBlock, juce::jmax (1, set.getNumModulations()));
            set.process (data, blockSize);

            for (int s = 0; s < data.getNumUsedSteps() && (int) values.size() < numSteps; ++s)
                values.push_back (data.getStep (s).numUsed > 0 ? data.getStep (s).entries[0].value : -100.0);

            if (data.getNumUsedSteps() == 0)
                for (int s = 0; s < stepsPerBlock && (int) values.size() < numSteps; ++s)
                    values.push_back (-100.0);
        }

        return values;
    }

    FakeModulatorHost host;
    juce::ValueTree modulators;
    QSModulatorSet set { &host, nullptr };
};
} // namespace qstest
