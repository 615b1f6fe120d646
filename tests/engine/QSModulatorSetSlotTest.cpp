/*
 * Exercises the handover of modulator sets from a publishing side to an audio side, first on one
 * thread and then with both running at once. makeSet finishes each set before publish takes
 * ownership of it. The number of LFOs tells the sets apart.
 */
#include "QSModulationTestSupport.h"
#include "support/QSTestEnvironment.h"

#include "engine/QSModulatorSetSlot.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
std::unique_ptr<QSModulatorSet> makeSet (qstest::FakeModulatorHost& host, int numLFOs)
{
    juce::ValueTree modulators ("modulators");

    for (int i = 0; i < numLFOs; ++i)
        modulators.appendChild (qstest::makeModulator ("lfo", "voice", {}), nullptr);

    auto set = std::make_unique<QSModulatorSet> (&host, nullptr);
    set->createModulators (modulators, 48000.0, QSModulatorSet::voiceScope);
    return set;
}
} // namespace

TEST (QSModulatorSetSlot, TheAudioSideTakesTheNewestPublishedSet)
{
    qstest::FakeModulatorHost host;
    QSModulatorSetSlot slot;
    EXPECT_EQ (slot.acquire(), nullptr);

    slot.publish (makeSet (host, 1));
    slot.publish (makeSet (host, 2)); // replaces the one never taken
    auto* taken = slot.acquire();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken->getNumModulators(), 2);
    // With nothing new published, acquire keeps returning the set it already handed out.
    EXPECT_EQ (slot.acquire(), taken);
    EXPECT_FALSE (slot.hasPending());
}

TEST (QSModulatorSetSlot, HandsOverWhileTheAudioSideRuns)
{
    qstest::FakeModulatorHost host;
    QSModulatorSetSlot slot;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio (
        [&]
        {
            // 512 samples make 8 steps of 64, and the largest set here writes 3 entries per step,
            // so capacity 8 is enough.
            QSModulationData data (8, 8);

            while (!stop.load())
            {
                if (auto* set = slot.acquire())
                {
                    data.clear();
                    set->process (data, 512);
                }

                ++blocks;
            }
        });

    for (int i = 0; i < 200; ++i)
        slot.publish (makeSet (host, 1 + i % 3));

    qstest::pumpUntil ([&] { return blocks.load() > 1000; }, 5000);
    stop = true;
    // Joining first leaves the last acquire without a concurrent caller and ends the thread before
    // the locals it captured by reference are destroyed.
    audio.join();
    ASSERT_NE (slot.acquire(), nullptr);
}
