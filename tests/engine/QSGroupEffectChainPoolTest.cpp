/*
 * Tests how the sampler lends effect chains to the notes of a group and takes them back. A preset
 * is loaded, rebuildEffectsAndModulators makes the chain pools, and oscillator players are started
 * by hand to borrow from them. A note takes a chain at its start and returns it when it ends; a
 * pool that is replaced meanwhile is retired and freed later. The tests compare levels, count the
 * free chains and read rate, block size and flags from the processors.
 */
#include "QSAllocationCounter.h"
#include "QSSamplerTestSupport.h"
#include "QSSignalMeasures.h"

#include "engine/QSOscillatorPlayer.h"
#include "engine/QSOscillatorSound.h"

namespace
{
constexpr int blockSize = 256;

// Group 0: an oscillator through a -6 dB gain; group 1: the same oscillator dry; group 2: a
// sample through a gain.
const char* const presetWithGroupEffects =
    "<QuorelSampler><groups>"
    "<group tags=\"a,b\"><oscillator/><effects><effect type=\"gain\" level=\"-6dB\"/></effects></group>"
    "<group><oscillator/></group>"
    "<group><sample path=\"missing.wav\"/><effects><effect type=\"gain\"/></effects></group>"
    "</groups></QuorelSampler>";

class QSGroupEffectChainPoolTest : public qstest::SamplerFixture
{
protected:
    // The rate and block are set first, so the pools that the rebuild makes after the load are
    // already for them.
    void loadPreset (double rate = 44100.0, int block = blockSize)
    {
        sampler.prepareToPlay (rate, block);
        load (presetWithGroupEffects);
        sampler.rebuildEffectsAndModulators();
    }

    QSOscillatorPlayer& player (int index) { return *sampler.getOscillatorPlayer (index); }

    // Plays the first oscillator of the group, so the group must have one: groups 0 and 1 do,
    // group 2 has only a sample.
    void start (QSOscillatorPlayer& p, int groupIndex)
    {
        p.startNote (69, 1.0f, juce::SynthesiserSound::Ptr (group (groupIndex).getOscillators()[0].get()), ++counter, 0.0);
    }

    /** One block of the player into the cleared main bus; its left channel. */
    std::vector<float> renderBlock (QSOscillatorPlayer& p)
    {
        // Players are measured in turn on the same bus, so what one left there must not reach the
        // next measure.
        for (auto* bus : sampler.getBusBuffers())
            bus->buffer.clear();

        p.renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);
        const auto* left = sampler.getBusBuffer (0).buffer.getReadPointer (0);
        return { left, left + blockSize };
    }

    double levelOf (QSOscillatorPlayer& p)
    {
        // Four blocks, 1024 frames, go by unmeasured to keep the start of the note out of the RMS.
        for (int block = 0; block < 4; ++block)
            renderBlock (p);

        const auto x = renderBlock (p);
        return qsmeasure::rms (x, 0, x.size());
    }

    // Null for a pool with no chains. The first processor stands for the whole pool in the checks
    // of rate, block and flag.
    static QSModulatableProcessorBase* firstProcessor (const QSEffectChainPool& pool)
    {
        return pool.getChain (0) != nullptr ? pool.getChain (0)->getProcessor (0) : nullptr;
    }

    juce::AudioBuffer<float> output { 2, blockSize };
    juce::int64 counter = 0;
};

TEST_F (QSGroupEffectChainPoolTest, ANoteBorrowsAChainOfItsGroupAndGivesItBack)
{
    loadPreset();

    auto* pool = sampler.getGroupEffectChainPool (0);
    ASSERT_NE (pool, nullptr);
    EXPECT_TRUE (pool->hasEffects());
    // An oscillator group has one chain for each oscillator player, the sample group one for each
    // voice. Group 1 has no effects and so no pool, and an index outside 0 to 2 gives null.
    EXPECT_EQ (pool->getNumChains(), QSConstants::numOscillatorPlayers);
    EXPECT_EQ (pool->getChain (0)->getGroupIndex(), 0);
    EXPECT_EQ (sampler.getGroupEffectChainPool (1), nullptr);
    ASSERT_NE (sampler.getGroupEffectChainPool (2), nullptr);
    EXPECT_EQ (sampler.getGroupEffectChainPool (2)->getNumChains(), sampler.getMaxVoices());
    EXPECT_EQ (sampler.getGroupEffectChainPool (3), nullptr);
    EXPECT_EQ (sampler.getGroupEffectChainPool (-1), nullptr);

    // Player 1 takes no chain, so just one is missing from the pool. Its dry level is the
    // reference: -6 dB is a ratio of about 0.501.
    start (player (0), 0);
    start (player (1), 1);
    ASSERT_NE (player (0).getEffectChain(), nullptr);
    EXPECT_EQ (player (1).getEffectChain(), nullptr);
    EXPECT_EQ (pool->getNumAvailable(), QSConstants::numOscillatorPlayers - 1);

    // The group's -6 dB gain is heard on the borrowed chain only.
    EXPECT_NEAR (levelOf (player (0)) / levelOf (player (1)), std::pow (10.0, -6.0 / 20.0), 0.005);

    // Released with tail-off (release 0): the next render frees the player and returns the chain.
    player (0).stopNote (true);
    renderBlock (player (0));
    EXPECT_TRUE (player (0).isFree());
    EXPECT_EQ (player (0).getEffectChain(), nullptr);
    EXPECT_EQ (pool->getNumAvailable(), QSConstants::numOscillatorPlayers);

    // Without tail-off the chain is back when stopNote returns, with no render in between.
    start (player (0), 0);
    player (0).stopNote (false);
    EXPECT_EQ (pool->getNumAvailable(), QSConstants::numOscillatorPlayers);
}

TEST_F (QSGroupEffectChainPoolTest, GroupsWithHeavyEffectsKeepFewerChains)
{
    sampler.prepareToPlay (44100.0, blockSize);
    load ("<QuorelSampler><groups>"
          "<group><oscillator/><effects><effect type=\"gain\"/><effect type=\"delay\"/></effects></group>"
          "<group><oscillator/><effects><effect type=\"convolution\"/></effects></group>"
          "<group><oscillator/><effects><effect type=\"lowpass\"/></effects></group>"
          "</groups></QuorelSampler>");
    sampler.rebuildEffectsAndModulators();

    // One delay or convolution is enough for the smaller number, even beside a gain as in group 0.
    // A lowpass doesn't lower it.
    ASSERT_NE (sampler.getGroupEffectChainPool (0), nullptr);
    EXPECT_EQ (sampler.getGroupEffectChainPool (0)->getNumChains(), QSConstants::maxHeavyEffectChainsPerGroup);
    ASSERT_NE (sampler.getGroupEffectChainPool (1), nullptr);
    EXPECT_EQ (sampler.getGroupEffectChainPool (1)->getNumChains(), QSConstants::maxHeavyEffectChainsPerGroup);
    ASSERT_NE (sampler.getGroupEffectChainPool (2), nullptr);
    EXPECT_EQ (sampler.getGroupEffectChainPool (2)->getNumChains(), QSConstants::numOscillatorPlayers);
}

TEST_F (QSGroupEffectChainPoolTest, ARebuildKeepsTheOldPoolUntilItsChainIsBackThenFreesItOnTheMessageThread)
{
    loadPreset();
    auto* oldPool = sampler.getGroupEffectChainPool (0);
    start (player (0), 0);
    ASSERT_NE (player (0).getEffectChain(), nullptr);

    // Player 0 still holds a chain of the old pool, so the rebuild retires that pool instead of
    // deleting it. Both exist at once, so their addresses must differ.
    sampler.rebuildEffectsAndModulators();
    auto* newPool = sampler.getGroupEffectChainPool (0);
    ASSERT_NE (newPool, nullptr);
    EXPECT_NE (newPool, oldPool);
    EXPECT_EQ (sampler.getNumRetiredEffectChainPools(), 1);
    // The return value is the number of pools still retired. The lookup above has already moved on
    // to the new pool, so only the borrowed chain holds the old one.
    EXPECT_EQ (sampler.freeRetiredEffectChainPools(), 1);

    // The note goes on through its old chain, and a new note takes one of the new pool.
    start (player (1), 1);
    const auto dry = levelOf (player (1));
    EXPECT_NEAR (levelOf (player (0)) / dry, std::pow (10.0, -6.0 / 20.0), 0.005);
    start (player (2), 0);
    EXPECT_EQ (newPool->getNumAvailable(), QSConstants::numOscillatorPlayers - 1);
    EXPECT_EQ (oldPool->getNumAvailable(), QSConstants::numOscillatorPlayers - 1);
    EXPECT_EQ (sampler.getNumRetiredEffectChainPools(), 1);

    player (0).stopNote (false);
    // oldPool may be read here because no message has run since the stop. Once the pump below lets
    // the timer work, the pointer dangles.
    EXPECT_EQ (oldPool->getNumAvailable(), QSConstants::numOscillatorPlayers);

    // Nobody frees it by hand here: the sampler's timer does, on the message thread.
    EXPECT_TRUE (qstest::pumpUntil ([this] { return sampler.getNumRetiredEffectChainPools() == 0; }));
    EXPECT_EQ (sampler.getGroupEffectChainPool (0), newPool);
}

TEST_F (QSGroupEffectChainPoolTest, APoolTheAudioThreadLastLookedAtWaitsForItsNextLook)
{
    loadPreset();
    // This lookup counts as a look at the pool. No chain is out, so nothing else keeps the pool
    // after the rebuild.
    ASSERT_NE (sampler.getGroupEffectChainPool (0), nullptr);

    // The audio thread may still be between finding the pool and taking a chain from it.
    sampler.rebuildEffectsAndModulators();
    EXPECT_EQ (sampler.freeRetiredEffectChainPools(), 1);

    // Called for its effect, not its result: it finds the new pool, which lets the old one go.
    sampler.getGroupEffectChainPool (0);
    EXPECT_EQ (sampler.freeRetiredEffectChainPools(), 0);
}

TEST_F (QSGroupEffectChainPoolTest, PoolsAreMadeForTheRateAndTheHostsLargestBlock)
{
    load (presetWithGroupEffects);
    sampler.rebuildEffectsAndModulators();

    // Before the host prepares: the sampler's rate and the standalone block.
    const auto* before = firstProcessor (*sampler.getGroupEffectChainPool (0));
    ASSERT_NE (before, nullptr);
    EXPECT_DOUBLE_EQ (before->getSampleRate(), 44100.0);
    EXPECT_EQ (before->getPreparedBlockSize(), QSMPESampler::defaultPoolBlockSize);

    sampler.prepareToPlay (48000.0, 256);
    auto* pool = sampler.getGroupEffectChainPool (0);
    EXPECT_DOUBLE_EQ (firstProcessor (*pool)->getSampleRate(), 48000.0);
    EXPECT_EQ (firstProcessor (*pool)->getPreparedBlockSize(), 256);
    EXPECT_TRUE (pool->getChain (QSConstants::numOscillatorPlayers - 1)->isPrepared());

    // The same rate and block again must keep the pool. The pointer is fetched anew after the next
    // call, as other values may replace it.
    sampler.prepareToPlay (48000.0, 256);
    EXPECT_EQ (sampler.getGroupEffectChainPool (0), pool);

    sampler.prepareToPlay (96000.0, 2048);
    pool = sampler.getGroupEffectChainPool (0);
    EXPECT_DOUBLE_EQ (firstProcessor (*pool)->getSampleRate(), 96000.0);
    EXPECT_EQ (firstProcessor (*pool)->getPreparedBlockSize(), 2048);

    sampler.clearInstrumentState();
    EXPECT_EQ (sampler.getGroupEffectChainPool (0), nullptr);
}

TEST_F (QSGroupEffectChainPoolTest, TakingAndGivingBackChainsAllocatesNothing)
{
    loadPreset();
    std::size_t allocations = 0;

    {
        // The preset is loaded before counting starts, so just the starts, renders and stops
        // count. The checks wait until the scope has ended, as googletest may allocate.
        const qsalloc::ScopedAllocationCounter counting;

        for (int note = 0; note < 3; ++note)
        {
            start (player (note), 0);
            player (note).renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);
        }

        for (int note = 0; note < 3; ++note)
            player (note).stopNote (false);

        allocations = counting.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (sampler.getGroupEffectChainPool (0)->getNumAvailable(), QSConstants::numOscillatorPlayers);
}

TEST_F (QSGroupEffectChainPoolTest, TheDisableWhenNotInUseFlagReachesTheGroupChains)
{
    loadPreset();
    sampler.setDisableEffectsWhenNotInUse (true);
    EXPECT_TRUE (firstProcessor (*sampler.getGroupEffectChainPool (0))->skipWhenInactive.load());

    // The rebuild makes new chains, whose processors must get the flag without another call to the
    // setter.
    sampler.rebuildEffectsAndModulators();
    EXPECT_TRUE (firstProcessor (*sampler.getGroupEffectChainPool (0))->skipWhenInactive.load());

    sampler.setDisableEffectsWhenNotInUse (false);
    EXPECT_FALSE (firstProcessor (*sampler.getGroupEffectChainPool (2))->skipWhenInactive.load());
}

TEST_F (QSGroupEffectChainPoolTest, BusChainsArePreparedForTheHostBlockBeforeAndAfterARebuild)
{
    const juce::String preset = "<QuorelSampler><effects><effect type=\"gain\"/></effects>"
                                "<buses><bus><effects><effect type=\"gain\"/></effects></bus></buses></QuorelSampler>";
    // The effects exist before the host gives its rate and block, so prepareToPlay has to reach
    // chains already made, on the main bus (0) and the preset's own (1).
    load (preset);
    sampler.rebuildEffectsAndModulators();

    sampler.prepareToPlay (48000.0, 256);
    for (const auto bus : { 0, 1 })
    {
        const auto* processor = sampler.getBusBuffer (bus).effectChain.getProcessor (0);
        ASSERT_NE (processor, nullptr) << bus;
        EXPECT_DOUBLE_EQ (processor->getSampleRate(), 48000.0);
        EXPECT_EQ (processor->getPreparedBlockSize(), 256);
    }

    // A new preset's effects come prepared too.
    load ("<QuorelSampler><effects><effect type=\"lowpass\"/><effect type=\"gain\"/></effects></QuorelSampler>");
    // There is no second prepareToPlay: the rebuilt chain must take 48000 and 256 from the last
    // one.
    sampler.rebuildEffectsAndModulators();
    for (const auto slot : { 0, 1 })
    {
        const auto* processor = sampler.getBusBuffer (0).effectChain.getProcessor (slot);
        ASSERT_NE (processor, nullptr) << slot;
        EXPECT_DOUBLE_EQ (processor->getSampleRate(), 48000.0);
        EXPECT_EQ (processor->getPreparedBlockSize(), 256);
    }
}
} // namespace
