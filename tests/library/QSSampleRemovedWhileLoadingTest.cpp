#include "core/QSIdentifiers.h"
#include "engine/QSMPESampler.h"
#include "engine/QSWaveCache.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

/*
    A sample deleted while the loading thread opens or preloads its file, as the preset editor's
    delete (or an undo right after adding the sample) does: the file leaves the registry at once,
    and the loading thread, still inside the file, must never use it destroyed (the sanitizer
    builds catch such a use). A slow file (FLAC with a long preload, or a whole WAV held in memory)
    keeps the loading thread inside it while the sample goes.
*/
namespace
{
constexpr double rate = 48000.0;
constexpr int fileFrames = 20 * (int) rate;
constexpr int numRounds = 8;

struct SlowLoadCase
{
    const char* name;
    const char* fileName;
    int engineMode;
    int preloadFrames;
};

std::ostream& operator<< (std::ostream& stream, const SlowLoadCase& c)
{
    return stream << c.name;
}

class SampleRemovedWhileLoadingTest : public ::testing::TestWithParam<SlowLoadCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        ASSERT_TRUE (qstest::writeSineFile (folder.getChildFile ("kept.wav"), rate, 4800, 440.0, 0.5f, 16));
        ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile (c.fileName), rate, 2, fileFrames,
                                              qstest::sine (220.0, rate, 0.5f), {}, 16));
        ASSERT_TRUE (folder.getChildFile ("Kept.qspreset").replaceWithText (R"(<QuorelSampler><groups>
            <group><sample path="kept.wav" loNote="0" hiNote="60" rootNote="60"/></group>
            </groups></QuorelSampler>)"));

        processor->prepareToPlay (rate, 256);
        processor->setEngineSettings (100, false, c.engineMode, 16384, c.preloadFrames);

        ASSERT_TRUE (
            processor->fileManager.openFile (juce::URL (folder.getChildFile ("Kept.qspreset")), false, false, QSLoadOrigin::user)
                .success);
        ASSERT_TRUE (waitForLoad());
    }

    void TearDown() override { processor->fileManager.unloadPreset (true, true); }

    bool waitForLoad()
    {
        auto& state = processor->fileManager.getLoadingState();
        return qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 20000);
    }

    QSWaveCache& registry() { return *processor->instrument.getSoundEnvironment().waveCache; }

    /** Adds the slow sample to the group through the undo manager, as the editor does, which
        starts its load. */
    void addSlowSample()
    {
        auto group = processor->instrument.getGroupsTree().getChildWithName (QSIdentifiers::group);
        juce::ValueTree sample (QSIdentifiers::sample);
        sample.setProperty (QSIdentifiers::path, GetParam().fileName, nullptr);
        sample.setProperty (QSIdentifiers::loNote, 61, nullptr);
        sample.setProperty (QSIdentifiers::hiNote, 127, nullptr);
        processor->undoManager.beginNewTransaction();
        group.appendChild (sample, &processor->undoManager);
    }

    juce::File folder = qstest::makeScratchFolder ("removedwhileloading");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

TEST_P (SampleRemovedWhileLoadingTest, UndoWhileTheFileLoadsLeavesNothingBehind)
{
    const auto filesBefore = registry().getNumFiles();
    const auto soundsBefore = processor->sampler.getNumSounds();
    ASSERT_EQ (soundsBefore, 1);

    for (int round = 0; round < numRounds; ++round)
    {
        addSlowSample();

        // The loading thread has found the file and is opening or reading it now.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return registry().getNumFiles() > filesBefore; }, 10000)) << "round " << round;
        processor->undoManager.undo();

        // The file has left the registry; it is destroyed once the loading thread is done with it,
        // which is then done with the sample.
        EXPECT_EQ (registry().getNumFiles(), filesBefore) << "round " << round;
        ASSERT_TRUE (qstest::pumpUntil ([&] { return registry().getNumFilesAwaitingDestruction() == 0; }, 20000))
            << "round " << round;
        EXPECT_EQ (processor->sampler.getNumSounds(), soundsBefore) << "the removed sample plays: round " << round;
    }

    // The same sample added and kept loads and plays.
    addSlowSample();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->sampler.getNumSounds() == soundsBefore + 1; }, 20000));
    EXPECT_EQ (registry().getNumFiles(), filesBefore + 1);
}

INSTANTIATE_TEST_SUITE_P (SlowLoads, SampleRemovedWhileLoadingTest,
                          ::testing::Values (SlowLoadCase { "FlacWithALongPreload", "slow.flac", QSMPESampler::streamingMode,
                                                            fileFrames },
                                             SlowLoadCase { "WholeWavInMemory", "slow.wav", QSMPESampler::memoryMode, 16384 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
