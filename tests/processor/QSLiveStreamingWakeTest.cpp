#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#if defined(__linux__) && defined(__x86_64__)
    #include <csignal>
    #include <cstddef>
    #include <linux/audit.h>
    #include <linux/filter.h>
    #include <linux/seccomp.h>
    #include <sys/prctl.h>
    #include <sys/syscall.h>
    #include <ucontext.h>
    #include <unistd.h>
    #define QS_CAN_TRAP_FUTEX 1
#endif

#if defined(__SANITIZE_THREAD__)
    #define QS_THREAD_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        #define QS_THREAD_SANITIZER 1
    #endif
#endif

#if defined(__SANITIZE_ADDRESS__)
    #define QS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer)
        #define QS_ADDRESS_SANITIZER 1
    #endif
#endif

/*
    A live block never wakes a streaming thread itself: waking a sleeping thread is a futex system
    call that cost the audio thread hundreds of microseconds on a virtual machine and made the
    slowest blocks of a full pool. The test plays a chord that streams through small read buffers
    in real-time mode, so a fill is queued in nearly every block, and renders on a thread whose
    futex calls a seccomp filter traps and counts (a trapped wake-up is then made by the handler).
    The fills must still all be made in time: the pool's waker thread wakes the workers.

    A waker that found no job for a while sleeps until the next one, so the first fill after a
    silence posts it: one futex call, made in the block that queues that fill, and none after.
    The test does not know whether its render began within that silence (loading may outlast it),
    so it allows that one call in the first block, whose notes queue the first fills, and counts
    from the second block on; a render after a silence the test waits out has to play all the same.

    An offline block that waits for a fill sleeps until it is done, and the streaming threads
    sleep until there is a fill to make, without yielding the processor in a loop: on a busy
    machine every yield is a system call that returns at once, and a render spent as much time
    in the kernel as in its work. The yields of every thread are trapped and counted there.
*/
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int fileFrames = 200000;
constexpr int bufferFrames = 2048;
constexpr int numBlocks = 600;
const int chord[] = { 48, 52, 55, 59, 60, 62, 64, 67, 71, 72 };

const juce::String streamingPreset = R"(<QuorelSampler>
  <groups>
    <group name="held" attack="0" release="0.05">
      <sample path="tone.wav" rootNote="60" loNote="0" hiNote="127"/>
    </group>
  </groups>
</QuorelSampler>)";

#if QS_CAN_TRAP_FUTEX
std::atomic<int> trappedFutexCalls { 0 };
std::atomic<int> trappedYields { 0 };

// A futex call whose last argument is this passes the filter: the trap handler makes the wake-up
// it trapped with it, so code that does wake threads keeps working while it is counted.
constexpr unsigned passMark = 0x51534b50u;
constexpr long futexWake = 1, futexCommandMask = 0x7f;

void countTrappedCall (int, siginfo_t* info, void* context)
{
    auto& registers = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;

    if (info->si_syscall == SYS_sched_yield)
    {
        // Returning at once is what a yield with nobody else to run does.
        trappedYields.fetch_add (1, std::memory_order_relaxed);
        registers[REG_RAX] = 0;
        return;
    }

    if (info->si_syscall != SYS_futex)
        return;

    trappedFutexCalls.fetch_add (1, std::memory_order_relaxed);

    // A wake-up ignores its last argument, so it can be made with the mark. Any other call (a
    // wait) returns 0 unmade, which its caller takes for a spurious wake-up.
    if ((registers[REG_RSI] & futexCommandMask) == futexWake)
        registers[REG_RAX] = syscall (SYS_futex, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX], registers[REG_R10],
                                      registers[REG_R8], (long) passMark);
    else
        registers[REG_RAX] = 0;
}

/** Traps the futex calls (or the yields) this thread, and threads it starts, makes from now on;
    with everyThread, those of every thread of the process. The filter cannot be taken off again,
    so trap one thread's calls on a thread that ends afterwards. */
bool trapCalls (long syscallNumber, bool everyThread)
{
    struct sigaction action = {};
    action.sa_sigaction = countTrappedCall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction (SIGSYS, &action, nullptr) != 0)
        return false;

    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) syscallNumber, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, args[5])),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, passMark, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { (unsigned short) (sizeof (filter) / sizeof (filter[0])), filter };

    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;

    if (!everyThread)
        return prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;

    return syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

bool trapFutexCallsOnThisThread()
{
    return trapCalls (SYS_futex, false);
}
#endif

class LiveStreamingWakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (qstest::writeSineFile (folder.getChildFile ("tone.wav"), rate, fileFrames, 440.0, 0.5f, 16));
        folder.getChildFile ("Tone.qspreset").replaceWithText (streamingPreset);

        processor = std::make_unique<QSAudioProcessor>();
        processor->sampler.setAutoEngineMode (false);
        processor->sampler.setEngineMode (QSMPESampler::streamingMode);
        processor->sampler.setPreloadBufferSize (bufferFrames);
        processor->sampler.setReadBufferSize (bufferFrames);
        processor->sampler.initBuffersIfNeeded();
        processor->setNonRealtime (false);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (
            processor->fileManager.openFile (juce::URL (folder.getChildFile ("Tone.qspreset")), false, false, QSLoadOrigin::user)
                .success);
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 20000));
    }

    void TearDown() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Whether a fill of any player is due from the pool: queued or running. A fill the pool's
        busy queue did not take is asked for again by the next block, so it is not waited for. */
    bool anyFillDue() const
    {
        for (int i = 0; i < processor->sampler.getNumWavePlayers(); ++i)
            if (auto player = processor->sampler.getWavePlayer (i);
                player != nullptr && player->getLoader().isFillPending() && player->getLoader().isQueuedOrRunning())
                return true;
        return false;
    }

    std::uint64_t countUnderruns() const
    {
        std::uint64_t total = 0;
        for (int i = 0; i < processor->sampler.getNumWavePlayers(); ++i)
            if (auto player = processor->sampler.getWavePlayer (i))
                total += player->getLoader().getNumUnderruns();
        return total;
    }

    /** Plays the chord for numBlocks blocks on this thread; betweenBlocks runs after each. */
    void renderChord (const std::function<void()>& betweenBlocks)
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (const auto note : chord)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

            buffer.clear();
            processor->processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 0, blockSize));
            ++blocksRendered;

            if (betweenBlocks != nullptr)
                betweenBlocks();
        }
    }

#if QS_CAN_TRAP_FUTEX
    struct FutexCounts
    {
        bool trapping = false;
        int inFirstBlock = 0, afterFirstBlock = 0;
    };

    /** Plays the chord live on a thread of its own, whose futex calls are trapped and counted
        with trap; between blocks it waits (bounded, without futex calls) for the fills it
        queued, as the time between an audio device's callbacks would give them. */
    FutexCounts renderChordCountingFutexCalls (bool trap = true)
    {
        FutexCounts counts;

        std::thread renderThread (
            [&]
            {
                const auto atStart = trappedFutexCalls.load();
                counts.trapping = trap && trapFutexCallsOnThisThread();
                if (trap && !counts.trapping)
                    return;

                int afterFirstBlock = -1;
                const auto giveUp = juce::Time::getMillisecondCounter() + 30000;

                renderChord (
                    [&]
                    {
                        if (afterFirstBlock < 0)
                            afterFirstBlock = trappedFutexCalls.load();

                        while (anyFillDue() && juce::Time::getMillisecondCounter() < giveUp)
                            std::this_thread::sleep_for (std::chrono::microseconds (500));
                    });

                counts.inFirstBlock = afterFirstBlock - atStart;
                counts.afterFirstBlock = trappedFutexCalls.load() - afterFirstBlock;
            });
        renderThread.join();
        return counts;
    }

    /** The chord really streamed: its ten notes read well past their preloads, and every fill
        came before its buffer was needed. */
    void expectTheChordStreamed (juce::int64 framesReadBefore)
    {
        EXPECT_EQ (blocksRendered, numBlocks);
        auto sound = processor->sampler.getSound (0);
        ASSERT_NE (sound, nullptr);
        EXPECT_GT (sound->getFile()->getNumFramesRead() - framesReadBefore,
                   (juce::int64) (10 * (numBlocks * blockSize - bufferFrames)));
        EXPECT_EQ (countUnderruns(), 0u);
        EXPECT_GT (peak, 0.5f);
    }
#endif

    juce::File folder = qstest::makeScratchFolder ("live-wake");
    std::unique_ptr<QSAudioProcessor> processor;
    int blocksRendered = 0;
    float peak = 0.0f;
};
} // namespace

TEST_F (LiveStreamingWakeTest, ALiveBlockQueuesItsFillsWithoutWakingAStreamingThreadAndTheFillsComeInTime)
{
#if !QS_CAN_TRAP_FUTEX
    GTEST_SKIP() << "traps system calls with seccomp, which needs Linux on x86-64";
#elif QS_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer's own interceptors make futex calls on the rendering thread";
#else
    auto sound = processor->sampler.getSound (0);
    ASSERT_NE (sound, nullptr);
    const auto framesReadBefore = sound->getFile()->getNumFramesRead();

    const auto counts = renderChordCountingFutexCalls();

    ASSERT_TRUE (counts.trapping) << "this system does not let a thread install a seccomp filter";
    // At most the post of a waker that slept since the preset loaded; nothing while playing.
    EXPECT_LE (counts.inFirstBlock, 1);
    EXPECT_EQ (counts.afterFirstBlock, 0);
    expectTheChordStreamed (framesReadBefore);
#endif
}

TEST_F (LiveStreamingWakeTest, AChordAfterASilenceWakesTheSleepingPoolOnceAndPlaysInFull)
{
#if !QS_CAN_TRAP_FUTEX
    GTEST_SKIP() << "traps system calls with seccomp, which needs Linux on x86-64";
#else
    // Silence as an idle instance has it: blocks go on, nothing plays, nothing is queued, until
    // the pool stops looking for fills.
    auto& pool = *processor->sampler.getThreadPool();
    juce::AudioBuffer<float> silence (processor->getTotalNumOutputChannels(), blockSize);
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;

    while (!pool.isWakerAsleep() && juce::Time::getMillisecondCounter() < giveUp)
    {
        juce::MidiBuffer noMidi;
        processor->processBlock (silence, noMidi);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ASSERT_TRUE (pool.isWakerAsleep()) << "the streaming pool still looks for fills after a silence of 10 s";

    auto sound = processor->sampler.getSound (0);
    ASSERT_NE (sound, nullptr);
    const auto framesReadBefore = sound->getFile()->getNumFramesRead();

    // ThreadSanitizer's interceptors make futex calls of their own: there the test watches the
    // waker's post race with the workers, and the playing, not the calls.
    #if QS_THREAD_SANITIZER
    constexpr bool countCalls = false;
    #else
    constexpr bool countCalls = true;
    #endif
    const auto counts = renderChordCountingFutexCalls (countCalls);

    if (countCalls)
    {
        ASSERT_TRUE (counts.trapping) << "this system does not let a thread install a seccomp filter";
        // The one post (a futex call when the waker already waits on its semaphore) comes with
        // the notes' first fills.
        EXPECT_LE (counts.inFirstBlock, 1);
        EXPECT_EQ (counts.afterFirstBlock, 0);
    }

    EXPECT_FALSE (pool.isWakerAsleep());
    expectTheChordStreamed (framesReadBefore);
#endif
}

TEST_F (LiveStreamingWakeTest, AnOfflineRenderSleepsWhileItWaitsForItsFillsAndMissesNone)
{
#if !QS_CAN_TRAP_FUTEX
    GTEST_SKIP() << "traps system calls with seccomp, which needs Linux on x86-64";
#elif QS_THREAD_SANITIZER || QS_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizers' own locks yield the processor while they spin";
#else
    processor->setNonRealtime (true);

    auto sound = processor->sampler.getSound (0);
    ASSERT_NE (sound, nullptr);
    const auto framesReadBefore = sound->getFile()->getNumFramesRead();

    ASSERT_TRUE (trapCalls (SYS_sched_yield, true)) << "this system does not let a process install a seccomp filter";

    // As fast as it can: each block's reads wait for the fills they need, so the streaming
    // threads fall asleep and are woken over and over, and the reads wait often.
    std::thread renderThread ([this] { renderChord (nullptr); });
    renderThread.join();

    EXPECT_EQ (trappedYields.load(), 0);
    expectTheChordStreamed (framesReadBefore);
#endif
}
