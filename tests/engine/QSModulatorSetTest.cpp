/*
 * Builds modulator sets from a tree of elements and checks what they write into modulation data,
 * from the choice of children by scope to the final values. A typical test appends elements to the
 * fixture's tree, calls build, which hands that one tree to a global and a voice set, then
 * processes a block and reads its steps. The data needs room for getNumModulations entries per
 * step, since a full step drops the rest. Data used for another block is cleared first, because
 * new entries go behind those already there.
 */
#include "QSAllocationCounter.h"
#include "QSModulationTestSupport.h"

#include "engine/QSLFOModulator.h"

#include <gtest/gtest.h>

using qstest::makeBinding;
using qstest::makeModulator;

namespace
{
struct SetFixture : public ::testing::Test
{
    // Both sets receive this object's address, so it is declared ahead of them and destroyed after
    // them.
    qstest::FakeModulatorHost host;
    juce::ValueTree modulators { "modulators" };
    QSModulatorSet globalSet { &host, nullptr };
    QSModulatorSet voiceSet { &host, nullptr };

    void build (double rate = 48000.0)
    {
        globalSet.createModulators (modulators, rate, QSModulatorSet::globalScope);
        voiceSet.createModulators (modulators, rate, QSModulatorSet::voiceScope);
    }
};
} // namespace

TEST_F (SetFixture, NoChildrenGiveEmptySets)
{
    build();
    EXPECT_EQ (globalSet.getNumModulators(), 0);
    EXPECT_EQ (voiceSet.getNumModulations(), 0);

    QSModulationData data (2, 1);
    globalSet.process (data, 128);
    EXPECT_FALSE (data.hasModulations());
}

// Scope ignores case, as "Voice" shows, while an unknown scope or type ends up in neither set. The
// rebuilds at 44100 must yield the same objects, so pointers to modulators survive a change of
// rate.
TEST_F (SetFixture, ScopesSplitTheChildrenAndRebuildsReuseTheModulators)
{
    modulators.appendChild (makeModulator ("lfo", "global", {}), nullptr);
    modulators.appendChild (makeModulator ("envelope", "Voice", {}), nullptr);
    modulators.appendChild (makeModulator ("envelope", "everywhere", {}), nullptr);
    modulators.appendChild (makeModulator ("wobble", "global", {}), nullptr);
    build();

    ASSERT_EQ (globalSet.getNumModulators(), 1);
    ASSERT_EQ (voiceSet.getNumModulators(), 1);
    EXPECT_EQ (globalSet.getModulator (0)->getType(), juce::Identifier ("lfo"));
    EXPECT_EQ (voiceSet.getModulator (0)->getType(), juce::Identifier ("envelope"));

    auto* lfo = globalSet.getModulator (0);
    auto* envelope = voiceSet.getModulator (0);

    for (int i = 0; i < 5; ++i)
        build (44100.0);

    EXPECT_EQ (globalSet.getNumModulators(), 1);
    EXPECT_EQ (voiceSet.getNumModulators(), 1);
    EXPECT_EQ (globalSet.getModulator (0), lfo);
    EXPECT_EQ (voiceSet.getModulator (0), envelope);
    EXPECT_EQ (globalSet.getSampleRate(), 44100);
}

TEST_F (SetFixture, AChangedTypeReplacesTheModulatorAndADeletedChildShortensTheList)
{
    modulators.appendChild (makeModulator ("lfo", "global", {}), nullptr);
    modulators.appendChild (makeModulator ("midiCC", "global", {}), nullptr);
    build();
    ASSERT_EQ (globalSet.getNumModulators(), 2);
    auto* second = globalSet.getModulator (1);

    auto random = makeModulator ("random", "global", {});
    modulators.removeChild (0, nullptr);
    // The new child takes index 0, so midiCC stays at index 1 and keeps its object; only the place
    // whose type changed gets a new modulator.
    modulators.addChild (random, 0, nullptr);
    build();
    ASSERT_EQ (globalSet.getNumModulators(), 2);
    EXPECT_EQ (globalSet.getModulator (0)->getType(), juce::Identifier ("random"));
    EXPECT_EQ (globalSet.getModulator (1), second);

    modulators.removeChild (0, nullptr);
    build();
    ASSERT_EQ (globalSet.getNumModulators(), 1);
    EXPECT_EQ (globalSet.getModulator (0)->getType(), juce::Identifier ("midiCC"));
}

// 130 samples split into 64, 64 and 2, and the partial step gets its entries like the others.
// makeModulator already supplies the FX_MIX binding (31), so the one appended here (24) comes
// second in each step.
TEST_F (SetFixture, ABlockOf130SamplesGivesThreeStepsWithAnEntryPerBinding)
{
    auto lfo = makeModulator ("lfo", "global", { { "frequency", 0.0 } });
    lfo.appendChild (makeBinding ("FX_FILTER_FREQUENCY", 1), nullptr);
    modulators.appendChild (lfo, nullptr);
    build();
    ASSERT_EQ (globalSet.getNumModulations(), 2);

    QSModulationData data (3, globalSet.getNumModulations());
    globalSet.process (data, 130);

    EXPECT_EQ (data.getNumUsedSteps(), 3);

    for (int s = 0; s < 3; ++s)
    {
        ASSERT_EQ (data.getStep (s).numUsed, 2);
        EXPECT_EQ (data.getStep (s).entries[0].parameter, 31);
        EXPECT_EQ (data.getStep (s).entries[1].parameter, 24);
        EXPECT_EQ (data.getStep (s).entries[1].effectIndex, 1);
    }

    EXPECT_TRUE (data.findModulation (5, 3, 24, -1, 1, nullptr, 0));
    EXPECT_FALSE (data.findModulation (5, 3, 24, -1, 0, nullptr, 0));
    EXPECT_FALSE (data.findModulation (5, 3, 3, -1, -1, nullptr, 0));
}

TEST_F (SetFixture, EntriesKeepModulatorAndBindingOrderSoModesApplyInThatOrder)
{
    // Velocity 0.5 sets the parameter, then CC 7 (1.0) adds, then a second binding multiplies.
    auto velocity = makeModulator ("midiVelocity", "voice", {});
    auto cc = makeModulator ("midiCC", "voice", { { "number", 7 } });
    // Drops the "set" binding that makeModulator adds; left in, it would overwrite the 0.5 from
    // the velocity.
    cc.removeAllChildren (nullptr);
    cc.appendChild (makeBinding ("FX_MIX", 0, "add"), nullptr);
    auto multiplier = makeBinding ("FX_MIX", 0, "multiply");
    multiplier.setProperty ("factor", 3.0, nullptr);
    cc.appendChild (multiplier, nullptr);
    modulators.appendChild (velocity, nullptr);
    modulators.appendChild (cc, nullptr);
    build();

    host.setController (1, 7, 127);
    voiceSet.setVelocity (0.5f);
    QSModulationData data (1, voiceSet.getNumModulations());
    voiceSet.process (data, 64);

    ASSERT_EQ (data.getStep (0).numUsed, 3);
    double running = 0.2; // the parameter's own value

    for (const auto& entry : data.getStep (0))
        if (QSModulationData::entryMatches (entry, 5, 3, 31, -1, 0, nullptr, 0))
            running = entry.applyTo (running);

    // The set replaces 0.2 with 0.5, the add makes it 1.5 and the factor gives 4.5. Multiplying
    // before adding would end at 2.5.
    EXPECT_NEAR (running, (0.5 + 1.0) * 3.0, 1e-6);
}

TEST_F (SetFixture, AnAttributeEditReachesTheRunningModulatorAtItsNextStep)
{
    auto lfo = makeModulator ("lfo", "global", { { "modAmount", 1.0 }, { "frequency", 0.0 }, { "shape", "square" } });
    modulators.appendChild (lfo, nullptr);
    build();

    QSModulationData data (1, 1);
    globalSet.process (data, 64);
    EXPECT_NEAR (std::abs (data.getStep (0).entries[0].value), 1.0, 1e-6);

    // The local lfo is a handle onto the same node the set was built from, so the edit arrives
    // without another build. Frequency 0 holds the square at one level, and the absolute value
    // removes its sign.
    lfo.setProperty ("modAmount", 0.25, nullptr);
    data.clear();
    globalSet.process (data, 64);
    EXPECT_NEAR (std::abs (data.getStep (0).entries[0].value), 0.25, 1e-6);
}

TEST_F (SetFixture, ASteadyStreamOfBlocksAllocatesNothing)
{
    for (auto* type : { "envelope", "lfo", "random", "midiCC", "midiVelocity", "mpeTimbre", "mpePressure" })
        modulators.appendChild (makeModulator (type, "voice", { { "mode", "periodic" }, { "seed", 7 }, { "shape", "saw" } }),
                                nullptr);

    modulators.getChild (0).appendChild (makeBinding ("AMP_VOLUME", -1, "multiply"), nullptr);
    build();
    voiceSet.setMpeEnabled (true);

    QSModulationData global (8, 1);
    // 500 samples need 8 steps, the last holding 52 samples. The extra slot takes the entry that
    // addAllFrom copies into step 0 ahead of the voice's own.
    QSModulationData data (8, voiceSet.getNumModulations() + 1);
    global.addEntry (0, QSModulationEntry {});

    size_t allocations = 0;
    {
        // Sets and data are built before counting starts, and the total is read before the scope
        // closes, so only the block loop is measured.
        const qsalloc::ScopedAllocationCounter counter;

        for (int block = 0; block < 50; ++block)
        {
            // Notes start at blocks 0, 10, 20 and stop at 7, 17, 27, so the blocks cover both held
            // and released notes.
            if (block % 10 == 0)
                voiceSet.noteStarted();
            if (block % 10 == 7)
                voiceSet.noteStopped();

            voiceSet.setTimbre ((block * 997) % 16384);
            host.setController (1, 0, block % 128);
            data.clear();
            data.addAllFrom (global);
            voiceSet.process (data, 500);
        }

        allocations = counter.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    // The global entry sits in step 0, so step 7 holds just the voice's entries: seven modulators,
    // with a second binding on the envelope, make eight.
    EXPECT_EQ (data.getStep (7).numUsed, voiceSet.getNumModulations());
}

TEST (QSAllocationCounter, CountsTheAllocationsOfItsThread)
{
    const qsalloc::ScopedAllocationCounter counter;
    auto held = std::make_unique<std::vector<int>> (100);
    // One allocation is the vector object, the other its buffer of 100 ints.
    EXPECT_EQ (counter.getNumAllocations(), 2u);
}

// The attributes list refers to an array tied to the declaration of the cases, so a copied case
// must not outlive them.
struct InputRangeCase
{
    const char* type;
    std::initializer_list<std::pair<const char*, juce::var>> attributes;
    double expected; // the translated value of the first step
};

// Each pass swaps the single child, so the voice set goes through three types at index 0. Velocity
// 0.5 lies halfway along 0..1 and gives 50; read as -1..1 it would give 75.
TEST_F (SetFixture, BindingsTranslateFromTheirModulatorsInputRange)
{
    // LFO and random values run -1..1, controller and velocity values 0..1: a linear mapping onto
    // 0..100 sends a square's +1 to 100 and a full controller to 100 as well.
    const InputRangeCase cases[] = { { "lfo", { { "shape", "square" }, { "frequency", 1.0 } }, 100.0 },
                                     { "midiCC", { { "number", 5 } }, 100.0 },
                                     { "midiVelocity", {}, 50.0 } };

    host.setController (1, 5, 127);

    for (const auto& c : cases)
    {
        modulators.removeAllChildren (nullptr);
        auto element = makeModulator (c.type, "voice", c.attributes);
        auto binding = element.getChild (0);
        binding.setProperty ("translation", "linear", nullptr);
        binding.setProperty ("translationOutputMin", 0, nullptr);
        binding.setProperty ("translationOutputMax", 100, nullptr);
        binding.setProperty ("enabled", false, nullptr); // gates only the instrument's own bindings
        modulators.appendChild (element, nullptr);
        build();

        voiceSet.setVelocity (0.5f);
        voiceSet.noteStarted();

        // 128 samples make two steps, and the checks read the second.
        QSModulationData data (2, 1);
        voiceSet.process (data, 128);
        ASSERT_EQ (data.getStep (1).numUsed, 1) << c.type;
        EXPECT_NEAR (data.getStep (1).entries[0].value, c.expected, 1e-4) << c.type;
    }
}
