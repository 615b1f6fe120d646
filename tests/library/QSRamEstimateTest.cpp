#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

/*
    The memory estimate that the engine preferences show, for presets opened through the library
    manager: ten megabytes for the program, plus, when streaming, one read buffer per note voice
    and the preloaded frames, or, in memory mode, the whole files held. Preloads that several
    sounds share are held once and counted once.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int frames = 40000;
constexpr int readSize = 16384;
constexpr int preloadSize = 8192;
constexpr double megabyte = 1048576.0;

juce::String presetOf (const juce::StringArray& samples)
{
    juce::String groups;
    for (int i = 0; i < samples.size(); ++i)
        groups << "<group name=\"g" << i << "\"><sample path=\"stereo.wav\" loNote=\"0\" hiNote=\"127\" rootNote=\"60\" "
               << samples[i] << "/></group>";
    return "<QuorelSampler><groups>" + groups + "</groups></QuorelSampler>";
}

class RamEstimateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("stereo.wav"), rate, 2, frames));
        processor->prepareToPlay (rate, 256);
    }

    void TearDown() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    void open (const juce::StringArray& samples)
    {
        const auto file = folder.getChildFile ("estimate.qspreset");
        file.replaceWithText (presetOf (samples));
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);
        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
        ASSERT_EQ (processor->sampler.getNumSounds(), samples.size());
    }

    /** The estimate less the program's ten megabytes, in bytes. */
    double samplesBytes() { return ((double) processor->getEstimatedRamUsageMb() - 10.0) * megabyte; }

    juce::File folder = qstest::makeScratchFolder ("ram-estimate");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

TEST_F (RamEstimateTest, StreamingCountsTheReadBuffersAndEachPreloadOnce)
{
    processor->setEngineSettings (100, false, QSProcessorSettings::engineModeStreaming, readSize, preloadSize);
    const double readBuffers = (double) processor->sampler.getNumNoteVoices() * readSize;
    EXPECT_NEAR (samplesBytes(), readBuffers, 4.0) << "nothing loaded";

    // One stereo preload of float frames, at least a read buffer long; a few guard frames are
    // allowed for.
    open ({ "" });
    const double one = samplesBytes() - readBuffers;
    const double preloadFrames = juce::jmax (preloadSize, readSize);
    EXPECT_GE (one, 2.0 * 4.0 * preloadFrames);
    EXPECT_LE (one, 2.0 * 4.0 * (preloadFrames + 64));

    // Three sounds from the same start share that preload; a later start has its own.
    open ({ "", "volume=\"0.5\"", "pan=\"0.5\"" });
    EXPECT_NEAR (samplesBytes() - readBuffers, one, 4.0);

    open ({ "", "start=\"1000\"" });
    EXPECT_NEAR (samplesBytes() - readBuffers, 2.0 * one, 8.0 * 4.0);
}

TEST_F (RamEstimateTest, MemoryModeCountsTheWholeFilesHeld)
{
    processor->setEngineSettings (100, false, QSProcessorSettings::engineModeMemory, readSize, preloadSize);
    EXPECT_FLOAT_EQ (processor->getEstimatedRamUsageMb(), 10.0f);

    open ({ "", "start=\"1000\"" });
    EXPECT_GE (samplesBytes(), 2.0 * 4.0 * frames - 64.0) << "one file held once, whatever its sounds";
    EXPECT_LE (samplesBytes(), 2.0 * 4.0 * (frames + 64));
}
} // namespace
