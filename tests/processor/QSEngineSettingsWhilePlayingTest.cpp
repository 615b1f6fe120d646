#include "QSAllocationCounter.h"

#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

/*
    The engine preferences applied while streamed notes play: OK in the dialog changes the read
    buffer size, which frees and makes again every player's read buffers, while a host's audio
    thread keeps rendering a held chord that streams from them. The blocks must never read a
    buffer being rebuilt (the sanitizer builds catch a read of freed or resized memory), nor
    allocate or free, and the chord sounds again after the last change.
*/
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int fileFrames = 480000;
constexpr int numVoices = 16;
constexpr int smallReadFrames = 4096, largeReadFrames = 8192;
// The preload is as long as the read buffer, so a note reads from the read buffers after 32 blocks
// at most; the chord starts again every chordBlocks blocks.
constexpr int chordBlocks = 64;
constexpr int numChanges = 24;
const int chord[numVoices] = { 36, 40, 43, 47, 48, 50, 52, 55, 57, 59, 60, 62, 64, 67, 69, 71 };

struct HostCase
{
    const char* name;
    bool holdsCallbackLock; // as the plug-in wrappers and the standalone player do
};

std::ostream& operator<< (std::ostream& stream, const HostCase& c)
{
    return stream << c.name;
}

class EngineSettingsWhilePlayingTest : public ::testing::TestWithParam<HostCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (qstest::writeSineFile (folder.getChildFile ("tone.wav"), rate, fileFrames, 220.0, 0.2f, 16));
        ASSERT_TRUE (folder.getChildFile ("Tone.qspreset").replaceWithText (R"(<QuorelSampler><groups>
            <group attack="0" release="0.002"><sample path="tone.wav" rootNote="60" loNote="0" hiNote="127"/></group>
            </groups></QuorelSampler>)"));

        processor = std::make_unique<QSAudioProcessor>();
        processor->setNonRealtime (false);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
        processor->setEngineSettings (numVoices, false, QSMPESampler::streamingMode, smallReadFrames, smallReadFrames);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (
            processor->fileManager.openFile (juce::URL (folder.getChildFile ("Tone.qspreset")), false, false, QSLoadOrigin::user)
                .success);
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 20000));
    }

    void TearDown() override
    {
        stopRendering();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** The host's audio thread: the chord, started again every chordBlocks blocks, until told to stop. */
    void startRendering()
    {
        audioThread = std::thread (
            [this]
            {
                juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
                juce::MidiBuffer midi;
                midi.ensureSize (4096);
                int block = 0;

                while (!stop.load())
                {
                    midi.clear();

                    if (block % chordBlocks == chordBlocks - 1)
                        for (const auto note : chord)
                            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

                    if (block % chordBlocks == 0)
                    {
                        for (const auto note : chord)
                            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

                        chordsStarted.fetch_add (1);
                    }

                    buffer.clear();

                    {
                        const qsalloc::ScopedAllocationCounter counter;

                        if (GetParam().holdsCallbackLock)
                        {
                            const juce::ScopedLock host (processor->getCallbackLock());
                            processor->processBlock (buffer, midi);
                        }
                        else
                        {
                            processor->processBlock (buffer, midi);
                        }

                        // The first blocks of the chord may still find the pools growing to it.
                        if (block >= chordBlocks)
                            allocations.fetch_add ((int) (counter.getNumAllocations() + counter.getNumFrees()));
                    }

                    const auto peak = buffer.getMagnitude (0, 0, blockSize);
                    lastPeak.store (std::isfinite (peak) ? peak : 1.0e9f);
                    blocksRendered.store (++block);
                }
            });
    }

    void stopRendering()
    {
        stop.store (true);

        if (audioThread.joinable())
            audioThread.join();
    }

    /** Waits until a chord started after this call has played long enough to stream from the
        read buffers (half a chord). */
    bool waitForStreamingChord()
    {
        const auto started = chordsStarted.load();
        return qstest::pumpUntil ([&] { return chordsStarted.load() > started; }, 10000)
               && qstest::pumpUntil ([&] { return blocksRendered.load() % chordBlocks >= chordBlocks / 2 + 8; }, 10000);
    }

    juce::File folder = qstest::makeScratchFolder ("enginesettings");
    std::unique_ptr<QSAudioProcessor> processor;
    std::thread audioThread;
    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 }, chordsStarted { 0 }, allocations { 0 };
    std::atomic<float> lastPeak { 0.0f };
};

TEST_P (EngineSettingsWhilePlayingTest, ReadBufferSizeChangesWhileAStreamedChordPlays)
{
    startRendering();

    for (int change = 0; change < numChanges; ++change)
    {
        ASSERT_TRUE (waitForStreamingChord()) << "the audio thread stalled at change " << change;
        const auto frames = change % 2 == 0 ? largeReadFrames : smallReadFrames;
        processor->setEngineSettings (numVoices, false, QSMPESampler::streamingMode, frames, frames);
    }

    // The chord sounds again from the rebuilt buffers.
    ASSERT_TRUE (waitForStreamingChord());
    EXPECT_TRUE (qstest::pumpUntil ([&] { return lastPeak.load() > 0.05f; }, 10000)) << lastPeak.load();
    stopRendering();

    EXPECT_LT (lastPeak.load(), 100.0f);
    EXPECT_EQ (allocations.load(), 0) << "the blocks allocated or freed";

    for (int i = 0; i < processor->sampler.getNumWavePlayers(); ++i)
        EXPECT_EQ (processor->sampler.getWavePlayer (i)->getLoader().getRequestedBufferSize(), smallReadFrames);
}

INSTANTIATE_TEST_SUITE_P (Hosts, EngineSettingsWhilePlayingTest,
                          ::testing::Values (HostCase { "HostHoldsTheCallbackLock", true },
                                             HostCase { "BareProcessBlock", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
