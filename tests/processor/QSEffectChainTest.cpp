/*
 * Tests how a chain turns a list of effect settings into processors and runs audio through them.
 * The usual path is rebuild, which fills the slots from the settings, then prepare, then process.
 * RecordingProcessor stands in for the real effects: it computes y = x * multiplier + offset and
 * keeps counts, so slot order, reuse, splitting into pieces and bypassing can be read from sample
 * values and counters. The last test runs rebuild and process on two threads at once.
 */
#include "QSAllocationCounter.h"
#include "QSEffectChainTestSupport.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <thread>

using qstest::RecordingProcessor;

namespace
{
// Each call makes new setting objects, even for equal types. A kept processor that holds a setting
// from a later list has therefore been given the new one, not merely left with an equal one.
QSEffectChain::Settings makeSettings (std::initializer_list<const char*> types)
{
    QSEffectChain::Settings settings;

    for (const char* type : types)
        settings.push_back (qstest::makeEffectSetting (type));

    return settings;
}

// Gives null for an empty slot as well as for a processor of another class. The chain owns the
// processor, so the pointer is good only until a rebuild or clear removes it.
RecordingProcessor* recorderAt (const QSEffectChain& chain, int slot)
{
    return dynamic_cast<RecordingProcessor*> (chain.getProcessor (slot));
}

struct TestChain
{
    TestChain() : chain (nullptr, qstest::makeRecordingFactory()) { }

    QSEffectChain chain;
    juce::MidiBuffer midi;
};
} // namespace

TEST (QSEffectChain, ProcessorsRunInSlotOrder)
{
    TestChain t;
    t.chain.rebuild ({ qstest::makeEffectSetting ("gain", 2.0f, 0.0f), qstest::makeEffectSetting ("reverb", 1.0f, 1.0f) });
    t.chain.prepare (48000.0, 512, 2, false);
    ASSERT_EQ (t.chain.getNumActive(), 2);

    juce::AudioBuffer<float> buffer (2, 128);
    qstest::fillBuffer (buffer, 3.0f);
    t.chain.process (buffer, t.midi, nullptr);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 7.0f); // (3 * 2) + 1, not (3 + 1) * 2
    EXPECT_FLOAT_EQ (buffer.getSample (1, 127), 7.0f);
}

// Reverb stays in slot 0 while slot 1 goes from chorus to delay, so one rebuild shows both
// outcomes: a processor that is kept and one that is replaced.
TEST (QSEffectChain, RebuildKeepsProcessorsOfTheSameKindAndPreparesNewOnes)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ "reverb", "chorus" }));
    t.chain.prepare (44100.0, 1024, 2, false);
    auto* reverb = recorderAt (t.chain, 0);
    auto* chorus = recorderAt (t.chain, 1);
    ASSERT_NE (reverb, nullptr);
    ASSERT_NE (chorus, nullptr);

    const auto next = makeSettings ({ "reverb", "delay" });
    t.chain.rebuild (next);

    EXPECT_EQ (recorderAt (t.chain, 0), reverb);
    EXPECT_EQ (reverb->getEffectSetting(), next[0]);
    // Still 1: the kept processor takes the new setting without another prepare, which would
    // resize its buffers.
    EXPECT_EQ (reverb->numPrepares, 1);

    auto* delay = recorderAt (t.chain, 1);
    ASSERT_NE (delay, nullptr);
    EXPECT_EQ (delay->getName(), "Delay");
    // No prepare call follows the second rebuild, so the new delay can only have been prepared by
    // rebuild itself, with the 44100 and 1024 that the chain remembered from the earlier call.
    EXPECT_EQ (delay->numPrepares, 1);
    EXPECT_EQ (delay->getPreparedBlockSize(), 1024);
    EXPECT_EQ (delay->getSampleRate(), 44100.0);
    EXPECT_EQ (t.chain.getNumActive(), 2);
}

struct ReuseCase
{
    const char* before;
    const char* after;
    bool kept;

    // GoogleTest finds this overload when it prints a parameter, and so shows the two type names
    // instead of raw bytes.
    friend void PrintTo (const ReuseCase& c, std::ostream* os) { *os << c.before << " to " << c.after; }
};

class QSEffectChainReuse : public ::testing::TestWithParam<ReuseCase>
{
};

TEST_P (QSEffectChainReuse, ProcessorIsKeptExactlyWhenTheKindNameIsUnchanged)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ GetParam().before }));
    auto* before = t.chain.getProcessor (0);
    ASSERT_NE (before, nullptr);

    const auto next = makeSettings ({ GetParam().after });
    t.chain.rebuild (next);
    auto* after = t.chain.getProcessor (0);
    ASSERT_NE (after, nullptr);

    EXPECT_EQ (after == before, GetParam().kept);
    EXPECT_EQ (after->getEffectSetting(), next[0]);
    // Whether kept or new, the processor must carry the kind name that belongs to the new
    // setting's type code.
    EXPECT_EQ (after->getName(), QSEffectProcessorFactory::getKindName (next[0]->type.load()));
}

// What matters is the kind, not the type text. Highpass and lowpass share a kind, so the processor
// survives the change; lowpass and lowpass_1pl do not, so it is replaced.
INSTANTIATE_TEST_SUITE_P (
    Kinds, QSEffectChainReuse,
    ::testing::Values (ReuseCase { "highpass", "lowpass", true }, ReuseCase { "lowpass_4pl", "bandpass", true },
                       ReuseCase { "lowpass_1pl", "lowpass_1pl", true }, ReuseCase { "convolution", "convolution", true },
                       ReuseCase { "peak", "notch", true }, ReuseCase { "lowpass", "lowpass_1pl", false },
                       ReuseCase { "chorus", "phaser", false }, ReuseCase { "wave_folder", "wave_shaper", false }),
    qstest::PrintedCaseName());

TEST (QSEffectChain, EmptyListRemovesEveryProcessorAndLeavesAudioUnchanged)
{
    TestChain t;
    t.chain.rebuild ({ qstest::makeEffectSetting ("gain", 2.0f), qstest::makeEffectSetting ("reverb", 2.0f) });
    t.chain.prepare (48000.0, 256, 2, false);
    t.chain.rebuild ({});

    EXPECT_EQ (t.chain.getNumActive(), 0);
    EXPECT_EQ (t.chain.getProcessor (0), nullptr);
    EXPECT_EQ (t.chain.getProcessor (1), nullptr);

    juce::AudioBuffer<float> buffer (2, 256);
    qstest::fillBuffer (buffer, 0.25f);
    t.chain.process (buffer, t.midi, nullptr);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 255), 0.25f);
}

// A slot whose type has no kind must end up empty. The slots after it keep their positions, so the
// gain stays in slot 1 and still runs.
TEST (QSEffectChain, SlotWithUnknownTypeIsBypassedInsteadOfKeepingItsOldProcessor)
{
    TestChain t;
    t.chain.rebuild ({ qstest::makeEffectSetting ("chorus", 2.0f), qstest::makeEffectSetting ("gain", 3.0f) });
    t.chain.prepare (48000.0, 128, 2, false);

    // A type text outside the table over an existing chorus.
    t.chain.rebuild ({ qstest::makeEffectSetting ("flanger", 5.0f), qstest::makeEffectSetting ("gain", 3.0f) });
    EXPECT_EQ (t.chain.getProcessor (0), nullptr);
    EXPECT_EQ (t.chain.getNumActive(), 1);

    juce::AudioBuffer<float> buffer (2, 128);
    qstest::fillBuffer (buffer, 1.0f);
    t.chain.process (buffer, t.midi, nullptr);
    // Had the chorus stayed, the result would be 1 * 2 * 3 = 6 with its old multiplier, or 1 * 5 *
    // 3 = 15 with the new one.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 5), 3.0f); // only the gain

    // The gain's own setting turning to an unknown type bypasses it at the next rebuild.
    QSEffectChain::Settings settings { qstest::makeEffectSetting ("gain", 3.0f) };
    t.chain.rebuild (settings);
    ASSERT_NE (t.chain.getProcessor (0), nullptr);
    // A juce::ValueTree is a handle to shared data, so this edits the setting's own tree. The next
    // rebuild gets the same setting object, and must look at its type again rather than conclude
    // from the unchanged pointer that nothing happened.
    juce::ValueTree node = settings[0]->getNode();
    node.setProperty (QSIdentifiers::type, "no_such_effect", nullptr);
    t.chain.rebuild (settings);
    EXPECT_EQ (t.chain.getProcessor (0), nullptr);
    EXPECT_EQ (t.chain.getNumActive(), 0);
}

TEST (QSEffectChain, TypesWithoutAKindGiveEmptySlots)
{
    // Made without the recording factory, so this covers the chain's own way of creating
    // processors.
    QSEffectChain chain (nullptr);
    chain.rebuild (makeSettings ({ "no_such_effect", "bogus", "" }));
    chain.prepare (48000.0, 512, 2, false);
    EXPECT_EQ (chain.getNumActive(), 0);

    juce::AudioBuffer<float> buffer (2, 64);
    qstest::fillBuffer (buffer, 0.5f);
    juce::MidiBuffer midi;
    chain.process (buffer, midi, nullptr);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.5f);
}

TEST (QSEffectChain, OnlyTheFirstSixteenSettingsMakeProcessors)
{
    TestChain t;
    QSEffectChain::Settings settings;

    for (int i = 0; i < 20; ++i)
        settings.push_back (qstest::makeEffectSetting ("gain"));

    t.chain.rebuild (settings);
    EXPECT_EQ (t.chain.getNumActive(), 16);
    EXPECT_NE (t.chain.getProcessor (15), nullptr);
    // Slots run from 0 to 15. An index outside that range gives null on either side, so callers
    // can ask for any slot.
    EXPECT_EQ (t.chain.getProcessor (16), nullptr);
    EXPECT_EQ (t.chain.getProcessor (-1), nullptr);
}

TEST (QSEffectChain, PrepareRunsOnlyWhenSomethingChangedOrForced)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ "gain" }));
    auto* gain = recorderAt (t.chain, 0);
    ASSERT_NE (gain, nullptr);

    // Left unfilled, since only the number of recorded pieces is checked and no sample is read.
    juce::AudioBuffer<float> before (2, 64);
    t.chain.process (before, t.midi, nullptr);
    EXPECT_EQ (gain->numPieces, 0); // not prepared yet

    t.chain.prepare (48000.0, 512, 2, false);
    EXPECT_EQ (gain->numPrepares, 1);
    t.chain.prepare (48000.0, 512, 2, false);
    EXPECT_EQ (gain->numPrepares, 1);
    t.chain.prepare (48000.0, 512, 2, true);
    EXPECT_EQ (gain->numPrepares, 2);
    t.chain.prepare (48000.0, 512, 1, false); // the chain works in stereo whatever is passed
    EXPECT_EQ (gain->numPrepares, 3);
    t.chain.prepare (96000.0, 512, 2, false);
    EXPECT_EQ (gain->numPrepares, 4);
    EXPECT_EQ (gain->getSampleRate(), 96000.0);
}

// The level and index are recorded in hasModulationTargets, which takes the modulation by
// reference. Both process calls therefore pass the data; with null there would be nothing to ask
// about.
TEST (QSEffectChain, GroupChainsPassGroupLevelAndIndexAndBusChainsInstrumentLevel)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ "gain", "reverb" }));
    t.chain.prepare (48000.0, 256, 2, false);
    const std::int32_t tags[] = { 1, 4 };
    // Four steps over a block of 256 samples: the slot that the entry names is run in four pieces,
    // while the other slot gets the block in one.
    QSModulationData modulation (4, 4);
    auto entry = qstest::makeMultiplierEntry (2.0, QSModulationEntry::set, QSBindingLevel::group, 1);
    entry.groupIndex = 4;
    modulation.addEntry (0, entry);

    t.chain.setGroup (4, tags, 2);
    juce::AudioBuffer<float> buffer (2, 256);
    qstest::fillBuffer (buffer, 1.0f);
    t.chain.process (buffer, t.midi, &modulation);

    auto* first = recorderAt (t.chain, 0);
    auto* second = recorderAt (t.chain, 1);
    EXPECT_EQ (first->lastLevel, QSBindingLevel::group);
    EXPECT_EQ (first->lastIndex, 4);
    EXPECT_EQ (first->lastEffectIndex, 0);
    EXPECT_EQ (second->lastEffectIndex, 1);
    EXPECT_EQ (first->numPieces, 1); // no entry for slot 0
    EXPECT_EQ (second->numPieces, 4); // stepped: the entry names slot 1
    // Set replaces slot 1's base multiplier of 1 with 2, and slot 0 multiplies by 1, so the sample
    // goes 1, 1, 2.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 200), 2.0f);

    // A negative group index turns the chain back into a bus chain, which asks at instrument level
    // with index -1. The buffer is not refilled because only those two values are checked.
    t.chain.setGroup (-1, nullptr, 0);
    t.chain.process (buffer, t.midi, &modulation);
    EXPECT_EQ (first->lastLevel, QSBindingLevel::instrument);
    EXPECT_EQ (first->lastIndex, -1);
}

TEST (QSEffectChain, BlockLargerThan512IsProcessedWholeAfterALargePrepare)
{
    TestChain t;
    t.chain.rebuild ({ qstest::makeEffectSetting ("delay", 0.5f) });
    t.chain.prepare (48000.0, 4096, 2, false);
    auto* delay = recorderAt (t.chain, 0);

    juce::AudioBuffer<float> buffer (2, 4096);
    qstest::fillBuffer (buffer, 1.0f);
    t.chain.process (buffer, t.midi, nullptr);

    ASSERT_EQ (delay->numPieces, 1);
    EXPECT_EQ (delay->pieces[0].length, 4096);
    EXPECT_EQ (delay->numOverruns, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 4095), 0.5f);

    // A processor added later is prepared for the same large block.
    t.chain.rebuild ({ qstest::makeEffectSetting ("delay", 0.5f), qstest::makeEffectSetting ("gain", 2.0f) });
    // Prepared by the rebuild for 4096 samples, so the new gain's scratch buffer can also hold a
    // whole block.
    EXPECT_EQ (recorderAt (t.chain, 1)->getPreparedBlockSize(), 4096);
}

// The processor's scratch buffer holds only the 512 samples given to prepare. The chain has to cut
// a longer block into pieces of at most that length, or the recorder counts an overrun and leaves
// the samples untouched.
TEST (QSEffectChain, BlockLargerThanPreparedDoesNotOverrunEffectBuffers)
{
    TestChain t;
    t.chain.rebuild ({ qstest::makeEffectSetting ("gain", 2.0f) });
    t.chain.prepare (48000.0, 512, 2, false);

    juce::AudioBuffer<float> buffer (2, 2000);
    qstest::fillBuffer (buffer, 1.0f);
    t.chain.process (buffer, t.midi, nullptr);

    auto* gain = recorderAt (t.chain, 0);
    EXPECT_EQ (gain->numOverruns, 0);
    // 2000 samples make three pieces of 512, which is 1536, and a last one of 464. Sample 1999
    // lies in that short piece, so its value shows that the tail was processed too.
    EXPECT_EQ (gain->numPieces, 4);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 1999), 2.0f);
}

TEST (QSEffectChain, ProcessingAllocatesAndFreesNothing)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ "gain", "reverb", "delay", "chorus" }));
    t.chain.prepare (48000.0, 1024, 2, false);
    const std::int32_t tags[] = { 3 };
    t.chain.setGroup (2, tags, 1);

    QSModulationData modulation (16, 8);
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    midi.ensureSize (64);

    for (int s = 0; s < 16; ++s)
        modulation.addEntry (s, qstest::makeMultiplierEntry (1.0, QSModulationEntry::multiply, QSBindingLevel::group, 1));

    {
        qsalloc::ScopedAllocationCounter control; // the counter itself sees heap use
        void* probe = ::operator new (16); // a direct call, which the compiler may not elide
        ::operator delete (probe);
        ASSERT_EQ (control.getNumAllocations(), 1u);
        ASSERT_EQ (control.getNumFrees(), 1u);
    }

    // Opened after the chain, buffers and modulation are set up, since all of those allocate.
    // Blocks with and without modulation alternate, so both paths through process are covered,
    // along with reset.
    qsalloc::ScopedAllocationCounter counter;

    for (int block = 0; block < 50; ++block)
    {
        qstest::fillBuffer (buffer, 0.1f);
        t.chain.process (buffer, midi, block % 2 == 0 ? &modulation : nullptr);
        t.chain.reset();
    }

    EXPECT_EQ (counter.getNumAllocations(), 0u);
    EXPECT_EQ (counter.getNumFrees(), 0u);
}

TEST (QSEffectChain, DisableWhenNotInUseReachesPresentAndLaterProcessors)
{
    TestChain t;
    t.chain.rebuild (makeSettings ({ "gain" }));
    // Set while only the gain exists. The chain has to remember the flag, because the reverb made
    // by the next rebuild must start with it.
    t.chain.setDisableWhenNotInUse (true);
    EXPECT_TRUE (t.chain.getProcessor (0)->skipWhenInactive.load());

    t.chain.rebuild (makeSettings ({ "gain", "reverb" }));
    EXPECT_TRUE (t.chain.getProcessor (0)->skipWhenInactive.load());
    EXPECT_TRUE (t.chain.getProcessor (1)->skipWhenInactive.load());

    t.chain.setDisableWhenNotInUse (false);
    EXPECT_FALSE (t.chain.getProcessor (1)->skipWhenInactive.load());
}

TEST (QSEffectChain, ClearFreesEveryProcessor)
{
    TestChain t;
    auto setting = qstest::makeEffectSetting ("gain", 2.0f);
    t.chain.rebuild ({ setting });
    // One reference is the test's and one the processor's; the temporary list passed to rebuild is
    // gone by now. After clear the count of 1 shows that the processor was really destroyed, not
    // just taken out of its slot.
    ASSERT_EQ (setting.use_count(), 2);

    t.chain.clear();
    EXPECT_EQ (t.chain.getNumActive(), 0);
    EXPECT_EQ (t.chain.getProcessor (0), nullptr);
    EXPECT_EQ (setting.use_count(), 1);
}

TEST (QSEffectChain, RebuildsWhileAudioRunsNeverHalfProcessAndTheAudioThreadNeverAllocatesOrFrees)
{
    TestChain t;
    // Both lists double the signal, so either chain state turns 1 into 2. A block that ran through
    // both would give 4, and one that changed state midway would hold unequal samples.
    const auto gain = QSEffectChain::Settings { qstest::makeEffectSetting ("gain", 2.0f) };
    const auto reverb = QSEffectChain::Settings { qstest::makeEffectSetting ("reverb", 2.0f) };
    t.chain.rebuild (gain);
    t.chain.prepare (48000.0, 256, 2, false);

    std::atomic<bool> stop { false };
    std::atomic<int> numBlocks { 0 };
    std::atomic<int> numMixedBlocks { 0 };
    std::atomic<std::size_t> audioHeapUse { 0 };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            // Opened on the audio thread after its buffers are made. The rebuilds allocate on the
            // main thread meanwhile, and that must not show up in this count.
            qsalloc::ScopedAllocationCounter counter;

            // The minimum of 100 blocks holds even if all the rebuilds finish before this thread
            // gets going.
            while (!stop.load() || numBlocks.load() < 100)
            {
                qstest::fillBuffer (buffer, 1.0f);
                t.chain.process (buffer, midi, nullptr);
                const float first = buffer.getSample (0, 0);

                // A block is processed entirely by one chain state or passed through.
                bool consistent = first == 2.0f || first == 1.0f;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        consistent = consistent && buffer.getSample (ch, i) == first;

                if (!consistent)
                    ++numMixedBlocks;

                ++numBlocks;
            }

            audioHeapUse = counter.getNumAllocations() + counter.getNumFrees();
        });

    // Starts with the reverb because the gain is already in place. Every pass thus changes the
    // kind and forces a new processor, where an equal kind would only exchange the setting.
    for (int i = 0; i < 500; ++i)
        t.chain.rebuild (i % 2 == 0 ? reverb : gain);

    stop = true;
    // The heap total is stored as the thread's last act, so it can be read only after the join.
    audio.join();

    EXPECT_GE (numBlocks.load(), 100);
    EXPECT_EQ (numMixedBlocks.load(), 0);
    EXPECT_EQ (audioHeapUse.load(), 0u);
}
