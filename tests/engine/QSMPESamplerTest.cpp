/*
 * Checks the sampler's settings, tables and pools by calling it directly and reading its state
 * back, and checks the streaming thread pool on its own. Most tests share one pattern: load a
 * small preset or change a setting, make the call that puts it into effect, then compare counts,
 * sizes and values. Engine mode and buffer sizes take hold in the players through
 * initBuffersIfNeeded, while a new voice count changes the wave players at once. Block size and
 * sample rate come from prepareToPlay, which the modulation test calls before it rebuilds.
 * GoogleTest builds a new fixture object for each test, so tests do not lean on one another's
 * order.
 */
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"

#include <atomic>
#include <set>

using qstest::presetWith;

namespace
{
class QSMPESamplerTest : public qstest::SamplerFixture
{
};

// Records how often it ran and on which threads. The pool's workers write while the test reads, so
// the count is atomic and the set of names has its own lock.
class CountingJob : public QSStreamingThreadPool::Job
{
public:
    void runJob() override
    {
        {
            const juce::ScopedLock sl (lock);
            // juce::Thread::getCurrentThread() is null on a thread that JUCE did not start. An
            // empty name is stored then, so the comparison of names fails instead of the job
            // crashing.
            threadNames.insert (juce::Thread::getCurrentThread() != nullptr ? juce::Thread::getCurrentThread()->getThreadName()
                                                                            : juce::String());
        }
        // Counted last, after the name is stored, so whoever sees a run here also finds its thread
        // name in the set.
        ++runs;
    }

    std::atomic<int> runs { 0 };
    juce::CriticalSection lock;
    std::set<juce::String> threadNames;
};
} // namespace

TEST_F (QSMPESamplerTest, FreshSamplerHasItsDefaults)
{
    EXPECT_EQ (sampler.getEngineMode(), QSMPESampler::streamingMode);
    EXPECT_EQ (sampler.getPreloadBufferSize(), 44000);
    EXPECT_EQ (sampler.getReadBufferSize(), 44000);
    EXPECT_EQ (sampler.getMaxVoices(), 100);
    EXPECT_TRUE (sampler.getBuffersNeedInit());
    EXPECT_EQ (sampler.getNumBusBuffers(), 17);
    EXPECT_EQ (sampler.getNumNoteVoices(), 15);
    EXPECT_EQ (sampler.getNumControllerVoices(), 4);
    // Voices are looked up from index 0 but numbered from 1, so the last of the four is index 3
    // with number 4, and index 4 gives null.
    EXPECT_EQ (sampler.getControllerVoice (3)->getVoiceNumber(), 4);
    EXPECT_EQ (sampler.getControllerVoice (4), nullptr);
    EXPECT_EQ (sampler.getContinuousVoice().getVoiceNumber(), 1);
    EXPECT_DOUBLE_EQ (sampler.getContinuousVoice().getVelocity(), 1.0);
    EXPECT_TRUE (sampler.isVoiceStealingEnabled());
    EXPECT_FALSE (sampler.getInstrument() == nullptr);
    EXPECT_EQ (sampler.getNumSounds(), 0);
    // One streaming thread for each processor the system reports, so the expected number depends
    // on the machine.
    EXPECT_EQ (sampler.getThreadPool()->getNumThreads(), juce::SystemStats::getNumCpus());
    EXPECT_DOUBLE_EQ (sampler.getSampleRate(), 44100.0);
}

TEST_F (QSMPESamplerTest, SineTableIsReadAtTheNearestSample)
{
    const auto& sine = sampler.getWaveTables().sineTable;
    // Angle 0 falls on the first table entry, so the value read must be that entry itself.
    EXPECT_FLOAT_EQ (sampler.getSineValue (0.0f), sine.getSample (0, 0));
    EXPECT_NEAR (sampler.getSineValue (juce::MathConstants<float>::halfPi), 1.0f, 1.0e-6);
    EXPECT_NEAR (sampler.getSineValue (-juce::MathConstants<float>::halfPi), -1.0f, 1.0e-6);
    // 5/2 pi is a full turn past pi/2, so the angle has to wrap to reach the peak; the line above
    // checks the same for a negative angle.
    EXPECT_NEAR (sampler.getSineValue (5.0f * juce::MathConstants<float>::halfPi), 1.0f, 1.0e-5);
}

TEST_F (QSMPESamplerTest, AutoModeForcesStreamingWithSmallBuffers)
{
    // Starts as far from the automatic settings as it can, with the other mode and a larger
    // preload, so that each value checked below has to be changed by auto mode.
    sampler.setEngineMode (QSMPESampler::memoryMode);
    sampler.setPreloadBufferSize (100000);
    // Clears the flag first; when it is true again further down, switching auto mode on must have
    // set it.
    sampler.initBuffersIfNeeded();
    EXPECT_FALSE (sampler.getBuffersNeedInit());

    sampler.setAutoEngineMode (true);
    EXPECT_EQ (sampler.getEngineMode(), QSMPESampler::streamingMode);
    EXPECT_EQ (sampler.getPreloadBufferSize(), 16384);
    EXPECT_EQ (sampler.getReadBufferSize(), 16384);
    EXPECT_TRUE (sampler.getBuffersNeedInit());

    // Auto mode is still on here, so after a request for memory mode applyAutoEngineMode has to
    // end in streaming.
    sampler.setEngineMode (QSMPESampler::memoryMode);
    sampler.applyAutoEngineMode();
    EXPECT_EQ (sampler.getEngineMode(), QSMPESampler::streamingMode);
}

TEST_F (QSMPESamplerTest, ClearedRoundRobinTableHoldsLengthAndFirstPosition)
{
    writeSample ("rr.wav", 44100, 1, 1000);
    loadAndWait (presetWith ("<sample path=\"rr.wav\" seqMode=\"round_robin\" seqPosition=\"1\"/>"
                             "<sample path=\"rr.wav\" seqMode=\"round_robin\" seqPosition=\"3\"/>"
                             "<sample path=\"rr.wav\" seqMode=\"round_robin\" seqPosition=\"2\"/>"
                             "<sample path=\"rr.wav\" seqMode=\"round_robin\" seqPosition=\"7\" seqLength=\"5\"/>"));

    // The first argument is the sequence length a sound asks for, 0 when it names none. The first
    // three sounds name none, and their highest position, 3, becomes the length. The fourth asks
    // for 5, and its position 7 does not stretch that. Trigger 2 has no sounds and stays at 0.
    EXPECT_EQ (sampler.getRoundRobinLength (0, 1, 1), 3);
    EXPECT_EQ (sampler.getRoundRobinLength (0, 2, 1), 0);
    EXPECT_EQ (sampler.getRoundRobinLength (5, 1, 1), 5);

    // Moves the position off 1, so that the reset by clearSounds can be seen.
    sampler.setRoundRobinPosition (5, 1, 1, 4);
    sampler.clearSounds();
    EXPECT_EQ (sampler.getNumSounds(), 0);

    for (int trigger = 0; trigger < 5; ++trigger)
        for (int mode = 0; mode < 4; ++mode)
        {
            // Once cleared, an entry's length is its own first index again, for every trigger and
            // mode tried: 5 for entry 5, and 0 for entry 0, which held 3 before. Positions start
            // at 1, not 0.
            EXPECT_EQ (sampler.getRoundRobinLength (5, trigger, mode), 5);
            EXPECT_EQ (sampler.getRoundRobinPosition (5, trigger, mode), 1);
            EXPECT_EQ (sampler.getRoundRobinLength (0, trigger, mode), 0);
            EXPECT_EQ (sampler.getRoundRobinPosition (0, trigger, mode), 1);
        }
}

TEST_F (QSMPESamplerTest, StreamingPreloadTakesTheLargerBufferSize)
{
    writeSample ("stream.wav", 44100, 1, 100000);
    // Larger than the default preload of 44000 frames, and smaller than the file's 100000, so the
    // preload can reach it without being cut short by the end of the file.
    sampler.setReadBufferSize (65536);
    loadAndWait (presetWith ("<sample path=\"stream.wav\"/><sample path=\"stream.wav\" playbackMode=\"memory\"/>"));

    EXPECT_EQ (sound (0, 0).getRequestedPreloadFrames(), 65536);
    EXPECT_EQ (sound (0, 0).getPlainPreloadFrames(), 65536);
    EXPECT_EQ (sound (0, 1).getRequestedPreloadFrames(), 0);
    EXPECT_TRUE (sound (0, 1).getFile()->isInMemory());
    // 100000 frames of one channel at 4 bytes a sample. The 65536 frames preloaded for the
    // streamed sample are not part of this figure.
    EXPECT_EQ (cache.getMemoryUsage(), (juce::int64) 100000 * 1 * 4);
}

TEST_F (QSMPESamplerTest, MemoryModeAccountsMemoryAndStreamingAgainPlaysToTheRealEnd)
{
    // 150 s at 1 kHz: memory keeps the first 100 s.
    writeSample ("long.wav", 1000, 2, 150000);
    writeSample ("short.wav", 1000, 1, 2000);
    sampler.setEngineMode (QSMPESampler::memoryMode);
    loadAndWait (presetWith ("<sample path=\"long.wav\"/><sample path=\"short.wav\"/>"));

    EXPECT_EQ (sound (0, 0).getFile()->getMemoryFrames(), 100000);
    // 100000 x 2 x 4 is 800000 bytes for the shortened long file, plus 2000 x 1 x 4, or 8000, for
    // the short one: 808000 in all.
    EXPECT_EQ (cache.getMemoryUsage(), (juce::int64) 100000 * 2 * 4 + (juce::int64) 2000 * 1 * 4);
    EXPECT_EQ (sound (0, 0).getPlainPreloadFrames(), 0);

    sampler.setEngineMode (QSMPESampler::streamingMode);
    sampler.initBuffersIfNeeded();
    // Memory given up by the switch is retired first, so it has to be freed before the usage is
    // read as 0.
    cache.freeRetiredMemory();

    EXPECT_EQ (cache.getMemoryUsage(), 0);
    EXPECT_EQ (sound (0, 0).getEnd(), 149999);
    // Frame 120000 lies beyond the 100000 that memory mode kept. A sound still bound to that
    // shortened length would say it has ended.
    EXPECT_TRUE (sound (0, 0).hasMoreFrames (120000));
    EXPECT_EQ (sound (0, 0).getPlainPreloadFrames(), 44000);
}

TEST_F (QSMPESamplerTest, RemovedSoundLeavesTheList)
{
    writeSample ("x.wav", 44100, 1, 100);
    loadAndWait (presetWith ("<sample path=\"x.wav\"/><sample path=\"x.wav\"/>"));
    ASSERT_EQ (sampler.getNumSounds(), 2);

    sampler.removeSound (&sound (0, 1));
    EXPECT_EQ (sampler.getNumSounds(), 1);
    // Compared by address: the sound that stays must be the same object, still at index 0, not a
    // copy or a reloaded one.
    EXPECT_EQ (sampler.getSound (0).get(), &sound (0, 0));

    int visited = 0;
    EXPECT_TRUE (sampler.forEachSound ([&visited] (QSSamplerSound&) { ++visited; }));
    EXPECT_EQ (visited, 1);
}

TEST (QSStreamingThreadPool, RunsQueuedJobsOnThreadsNamedWavePlayers)
{
    // The pool is declared before the jobs, so the jobs are destroyed first, while the pool and
    // its threads still exist. That is why each job is cancelled below before the test ends.
    QSStreamingThreadPool pool (3);
    EXPECT_EQ (pool.getNumThreads(), 3);

    // More jobs than threads: with eight jobs on three threads, at least one thread has to come
    // back for a third job.
    CountingJob jobs[8];
    // An add may fail while a worker holds the queue; the caller then asks again.
    for (auto& job : jobs)
        EXPECT_TRUE (qstest::pumpUntil ([&pool, &job] { return pool.addJob (job); }));

    ASSERT_TRUE (qstest::pumpUntil (
        [&jobs]
        {
            for (auto& job : jobs)
                if (job.runs.load() == 0)
                    return false;
            return true;
        }));

    for (auto& job : jobs)
    {
        pool.cancelJob (job);
        // Exactly one run: an add that was refused and asked for again must not leave the job
        // queued twice.
        EXPECT_EQ (job.runs.load(), 1);
        const juce::ScopedLock sl (job.lock);
        EXPECT_EQ (job.threadNames, std::set<juce::String> { "WavePlayers" });
    }

    EXPECT_EQ (pool.getNumQueuedJobs(), 0);
}

TEST_F (QSMPESamplerTest, PlayerPoolsAreNumberedAndOnlyTheWavePoolFollowsTheVoiceCount)
{
    ASSERT_EQ (sampler.getNumWavePlayers(), 100);
    ASSERT_EQ (sampler.getNumOscillatorPlayers(), 100);
    // Players are indexed from 0 and numbered from 1; an index outside the pool, on either side,
    // gives null.
    EXPECT_EQ (sampler.getWavePlayer (0)->getPlayerNumber(), 1);
    EXPECT_EQ (sampler.getWavePlayer (99)->getPlayerNumber(), 100);
    EXPECT_EQ (sampler.getWavePlayer (100), nullptr);
    EXPECT_EQ (sampler.getWavePlayer (-1), nullptr);
    EXPECT_EQ (sampler.getOscillatorPlayer (99)->getPlayerNumber(), 100);
    EXPECT_NE (sampler.getOscillatorPlayer (0)->getOscillator(), nullptr);
    EXPECT_TRUE (sampler.getWavePlayer (5)->isFree());
    // The loader queues its reads on the sampler's own pool, the one whose thread count follows
    // the processors.
    EXPECT_EQ (sampler.getWavePlayer (5)->getLoader().getThreadPool(), sampler.getThreadPool());

    sampler.setMaxVoices (150);
    EXPECT_EQ (sampler.getNumWavePlayers(), 150);
    EXPECT_EQ (sampler.getWavePlayer (149)->getPlayerNumber(), 150);

    sampler.setMaxVoices (40);
    EXPECT_EQ (sampler.getNumWavePlayers(), 40);
    EXPECT_EQ (sampler.getMaxVoices(), 40);
    EXPECT_EQ (sampler.getNumOscillatorPlayers(), 100);

    // Asking for the count already set must leave the players in place; a pool built anew would
    // hand out other objects.
    const auto first = sampler.getWavePlayer (0);
    sampler.setMaxVoices (40);
    EXPECT_EQ (sampler.getWavePlayer (0), first);

    // Index 500 is past the 40 players, so the call removes nothing.
    sampler.removeWavePlayer (500);
    EXPECT_EQ (sampler.getNumWavePlayers(), 40);
}

TEST_F (QSMPESamplerTest, PreparingGivesEveryPlayerTheRateAndBlockSize)
{
    sampler.prepareToPlay (48000.0, 256);

    EXPECT_DOUBLE_EQ (sampler.getSampleRate(), 48000.0);
    EXPECT_DOUBLE_EQ (sampler.getWavePlayer (10)->getSampleRate(), 48000.0);
    EXPECT_EQ (sampler.getWavePlayer (10)->getBlockSize(), 256);
    EXPECT_DOUBLE_EQ (sampler.getOscillatorPlayer (10)->getSampleRate(), 48000.0);
    // Index 16 is the last of the 17 bus buffers; each is stereo and one block long once prepared.
    EXPECT_EQ (sampler.getBusBuffer (16).buffer.getNumChannels(), 2);
    EXPECT_EQ (sampler.getBusBuffer (16).buffer.getNumSamples(), 256);

    // Adds one player after the preparation. Player index 100 must take over the rate already set,
    // since prepareToPlay is not called again for it.
    sampler.setMaxVoices (101);
    EXPECT_DOUBLE_EQ (sampler.getWavePlayer (100)->getSampleRate(), 48000.0);
}

TEST_F (QSMPESamplerTest, ReadBuffersFollowTheEngineMode)
{
    sampler.setReadBufferSize (3000);
    sampler.initBuffersIfNeeded();
    EXPECT_EQ (sampler.getWavePlayer (0)->getLoader().getBufferSize(), 3000);
    EXPECT_EQ (sampler.getWavePlayer (99)->getLoader().getFrontBuffer().getNumSamples(), 3000);
    EXPECT_EQ (sampler.getWavePlayer (99)->getLoader().getBackBuffer().getNumChannels(), 2);
    EXPECT_FALSE (sampler.getWavePlayer (99)->getLoader().isFillPending());

    // A read buffer holds at least one block at the largest pitch ratio: 256 x 32 + 5 frames.
    sampler.prepareToPlay (48000.0, 256);
    // The requested size is kept apart from the size in use: 3000 was asked for, but 256 x 32 + 5
    // = 8197 frames are allocated.
    EXPECT_EQ (sampler.getWavePlayer (0)->getLoader().getRequestedBufferSize(), 3000);
    EXPECT_EQ (sampler.getWavePlayer (0)->getLoader().getBufferSize(), 256 * 32 + 5);
    EXPECT_EQ (sampler.getWavePlayer (99)->getLoader().getBackBuffer().getNumSamples(), 256 * 32 + 5);

    // Players added later get the same buffers and block size.
    sampler.setMaxVoices (102);
    EXPECT_EQ (sampler.getWavePlayer (101)->getBlockSize(), 256);
    EXPECT_EQ (sampler.getWavePlayer (101)->getLoader().getBufferSize(), 256 * 32 + 5);

    // The one-block minimum belongs to streaming: in memory mode the read buffers shrink to 0, not
    // to 8197.
    sampler.setEngineMode (QSMPESampler::memoryMode);
    sampler.initBuffersIfNeeded();
    EXPECT_EQ (sampler.getWavePlayer (0)->getLoader().getBufferSize(), 0);
}

TEST_F (QSMPESamplerTest, NoteOnIsRecordedWithTheCurvedVelocity)
{
    EXPECT_DOUBLE_EQ (QSMPESamplerVoice::curvedVelocity (127), 1.0);
    // Velocity is widened to 14 bits in two straight parts that meet at 64. 64 gives 8192 of
    // 16383; the 63 steps above it share the other 8191, about 130 each, so 65 gives 8322 and 127
    // reaches 16383.
    EXPECT_DOUBLE_EQ (QSMPESamplerVoice::curvedVelocity (64), 8192.0 / 16383.0);
    EXPECT_DOUBLE_EQ (QSMPESamplerVoice::curvedVelocity (65), (130.0 + 8192.0) / 16383.0);
    EXPECT_DOUBLE_EQ (QSMPESamplerVoice::curvedVelocity (0), 0.0);

    sampler.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 127), 0);
    sampler.renderNextBlock (buffer, midi, 0, 64);

    // Records are looked up by note number alone, so the note played on channel 2 is found without
    // naming its channel.
    EXPECT_FLOAT_EQ (sampler.getNoteOnRecord (60).velocity, 1.0f);
    EXPECT_GT (sampler.getNoteOnRecord (60).timeMs, 0);
    // A time of 0 means the note has not been struck. Note 128, outside the MIDI range, gives the
    // same empty record.
    EXPECT_EQ (sampler.getNoteOnRecord (61).timeMs, 0);
    EXPECT_EQ (sampler.getNoteOnRecord (128).timeMs, 0);
}

TEST_F (QSMPESamplerTest, GlobalModulatorsAreRebuiltWithModulationDataForTheBlock)
{
    load ("<QuorelSampler><modulators>"
          "<lfo scope=\"global\"><binding level=\"instrument\" type=\"effect\" parameter=\"FX_MIX\" effectIndex=\"0\"/>"
          "<binding level=\"instrument\" type=\"effect\" parameter=\"FX_MIX\" effectIndex=\"1\"/></lfo>"
          "<lfo scope=\"voice\"><binding level=\"instrument\" type=\"effect\" parameter=\"FX_MIX\"/></lfo>"
          "</modulators></QuorelSampler>");

    sampler.prepareToPlay (48000.0, 130);
    sampler.rebuildEffectsAndModulators();

    ASSERT_NE (sampler.getGlobalModulators(), nullptr);
    // Just the global LFO counts here, with its two bindings; the voice LFO and its binding are
    // left out of both numbers.
    EXPECT_EQ (sampler.getGlobalModulators()->getNumModulators(), 1);
    EXPECT_EQ (sampler.getNumGlobalBindings(), 2);
    ASSERT_NE (sampler.getGlobalModulation(), nullptr);
    // The block of 130 samples is covered by 3 steps, and each step has room for both global
    // bindings.
    EXPECT_EQ (sampler.getGlobalModulation()->getNumSteps(), 3);
    EXPECT_EQ (sampler.getGlobalModulation()->getCapacityPerStep(), 2);

    // Each rebuild is handed over whole, sized as the first.
    sampler.rebuildEffectsAndModulators();
    ASSERT_NE (sampler.getGlobalModulation(), nullptr);
    EXPECT_EQ (sampler.getGlobalModulation()->getNumSteps(), 3);
    EXPECT_EQ (sampler.getGlobalModulation()->getCapacityPerStep(), 2);

    sampler.clearInstrumentState();
    // Clearing leaves an empty set of modulators in place, not a null pointer.
    ASSERT_NE (sampler.getGlobalModulators(), nullptr);
    EXPECT_EQ (sampler.getGlobalModulators()->getNumModulators(), 0);
    EXPECT_EQ (sampler.getNumGlobalBindings(), 0);
}

TEST_F (QSMPESamplerTest, ControllerValuesAreKeptPerChannelAndForAnyChannel)
{
    sampler.setControllerValue (3, 7, 100);
    EXPECT_EQ (sampler.getControllerValue (3, 7), 100);
    EXPECT_EQ (sampler.getControllerValue (4, 7), 0);
    // Row 0 stands for any channel and also receives the value set on channel 3. It is read
    // through the row, because getControllerValue gives 0 for channel 0, as it does for channel 17
    // and controller 128.
    EXPECT_EQ (sampler.getControllerStateRow (0)[7], 100);
    EXPECT_EQ (sampler.getControllerValue (0, 7), 0);
    EXPECT_EQ (sampler.getControllerValue (17, 7), 0);
    EXPECT_EQ (sampler.getControllerValue (3, 128), 0);
}

TEST_F (QSMPESamplerTest, BusChainsArePreparedAndRebuiltFromTheInstrument)
{
    // The product's effect classes register with the factory later; until then the chains stay
    // empty, so this checks the set-up and that rebuilding and clearing are safe.
    load ("<QuorelSampler><effects><effect type=\"gain\"/><effect type=\"reverb\"/></effects>"
          "<buses><bus><effects><effect type=\"lowpass\"/></effects></bus></buses></QuorelSampler>");
    // The lowpass sits inside the bus, so the instrument's own list holds just the gain and the
    // reverb.
    ASSERT_EQ (instrument.getEffectSettings().size(), 2u);
    ASSERT_EQ (instrument.getBusSettings().size(), 1);

    sampler.prepareToPlay (44100.0, 128);
    // The preset has one bus, yet the chains of all the bus buffers must be prepared, used or not.
    for (int bus = 0; bus < sampler.getNumBusBuffers(); ++bus)
        EXPECT_TRUE (sampler.getBusBuffer (bus).effectChain.isPrepared()) << bus;

    sampler.rebuildEffectsAndModulators();
    sampler.setDisableEffectsWhenNotInUse (true);
    EXPECT_TRUE (sampler.getDisableEffectsWhenNotInUse());

    sampler.clearInstrumentState();
    EXPECT_EQ (sampler.getBusBuffer (0).effectChain.getNumActive(), 0);
}
