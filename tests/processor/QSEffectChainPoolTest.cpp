/*
 * Checks a pool of ready-made effect chains: acquire hands each one out once and gives null when
 * none is left, and release makes it available again. The pools are built with the recording
 * factory, so the tests can look inside a chain for its prepares, resets and rendered values.
 */
#include "processor/effects/QSEffectChainPool.h"
#include "QSAllocationCounter.h"
#include "QSEffectChainTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using qstest::RecordingProcessor;

namespace
{
const std::int32_t groupTags[] = { 2, 5 };

QSEffectChainPool makePool (const QSEffectChain::Settings& settings, int numChains)
{
    return QSEffectChainPool (nullptr, settings, numChains, 48000.0, 2048, 3, groupTags, 2, qstest::makeRecordingFactory());
}
} // namespace

TEST (QSEffectChainPool, HandsOutDistinctReadyChainsUntilEmpty)
{
    const QSEffectChain::Settings settings { qstest::makeEffectSetting ("gain", 2.0f),
                                             qstest::makeEffectSetting ("reverb", 1.0f, 1.0f) };
    auto pool = makePool (settings, 3);
    ASSERT_TRUE (pool.hasEffects());

    std::set<QSEffectChain*> taken;

    // Each chain must come out already prepared, with the block size 2048 and group index 3 that
    // makePool passes.
    for (int i = 0; i < 3; ++i)
    {
        auto* chain = pool.acquire();
        ASSERT_NE (chain, nullptr);
        EXPECT_TRUE (chain->isPrepared());
        EXPECT_EQ (chain->getNumActive(), 2);
        EXPECT_EQ (chain->getGroupIndex(), 3);
        EXPECT_EQ (chain->getProcessor (1)->getPreparedBlockSize(), 2048);
        EXPECT_EQ (chain->getProcessor (0)->getEffectSetting(), settings[0]);
        taken.insert (chain);
    }

    EXPECT_EQ (taken.size(), 3u);
    EXPECT_EQ (pool.acquire(), nullptr);
    EXPECT_EQ (pool.getNumAvailable(), 0);

    // A taken chain renders the group's effects.
    auto* chain = *taken.begin();
    // Every sample starts at 1: the gain makes 1 * 2 + 0 = 2 and the reverb 2 * 1 + 1 = 3.
    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    qstest::fillBuffer (buffer, 1.0f);
    chain->process (buffer, midi, nullptr);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 2047), 3.0f);
}

TEST (QSEffectChainPool, ReleasedChainsComeBackResetAndForeignOnesAreIgnored)
{
    auto pool = makePool ({ qstest::makeEffectSetting ("delay") }, 2);
    auto* first = pool.acquire();
    auto* delay = dynamic_cast<RecordingProcessor*> (first->getProcessor (0));
    ASSERT_NE (delay, nullptr);
    // Taken as a baseline, because the first acquire may itself have reset the processor.
    const int resetsAfterFirstTake = delay->numResets;

    pool.release (first);
    // One of two chains is out, so a second count for the same chain would show 3 available.
    pool.release (first); // twice: counted once
    QSEffectChain foreign (nullptr);
    pool.release (&foreign);
    pool.release (nullptr);
    EXPECT_EQ (pool.getNumAvailable(), 2);

    EXPECT_EQ (pool.acquire(), first);
    EXPECT_EQ (delay->numResets, resetsAfterFirstTake + 1);
}

TEST (QSEffectChainPool, TakingAndGivingBackAllocatesAndFreesNothing)
{
    auto pool = makePool ({ qstest::makeEffectSetting ("gain"), qstest::makeEffectSetting ("chorus") }, 8);
    std::array<QSEffectChain*, 8> taken {};
    // Opened once the pool and the array exist, so only the 160 acquire and release calls are
    // measured.
    qsalloc::ScopedAllocationCounter counter;

    for (int round = 0; round < 20; ++round)
    {
        for (auto& chain : taken)
            chain = pool.acquire();

        for (auto* chain : taken)
            pool.release (chain);
    }

    EXPECT_EQ (counter.getNumAllocations(), 0u);
    EXPECT_EQ (counter.getNumFrees(), 0u);
    EXPECT_EQ (pool.getNumAvailable(), 8);
}

TEST (QSEffectChainPool, GroupWithoutEffectsNeedsNoChain)
{
    auto pool = makePool ({}, 4);
    EXPECT_FALSE (pool.hasEffects());

    // The factory returns null for a type without a kind, so this list counts as having no
    // effects.
    auto unknownOnly = makePool ({ qstest::makeEffectSetting ("no_such_effect") }, 4);
    EXPECT_FALSE (unknownOnly.hasEffects());
}
