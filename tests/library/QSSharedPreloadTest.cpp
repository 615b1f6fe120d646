#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

/*
    Sounds that stream one file share its preloaded frames: one copy per distinct start and loop
    window, not one per sound. A preset of layers over one file is opened through the library
    manager in streaming mode and the sounds' preloads are compared; a changed start (as the
    sample editor writes it into the preset) gives that sound a window of its own while the
    others keep theirs.
*/
namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 40000;

const juce::String layersPreset = R"(<QuorelSampler>
  <groups>
    <group name="a"><sample path="one.wav" rootNote="60" loNote="0" hiNote="127" name="a"/></group>
    <group name="b"><sample path="one.wav" rootNote="60" loNote="0" hiNote="127" name="b" volume="0.5"/></group>
    <group name="c"><sample path="one.wav" rootNote="48" loNote="0" hiNote="127" name="c" pan="0.5"/></group>
    <group name="late"><sample path="one.wav" rootNote="60" loNote="0" hiNote="127" name="late" start="1000"/></group>
    <group name="looped"><sample path="one.wav" rootNote="60" loNote="0" hiNote="127" name="looped" loopEnabled="1"
                                 loopStart="2000" loopEnd="5999"/></group>
    <group name="looped too"><sample path="one.wav" rootNote="60" loNote="0" hiNote="127" name="looped too" loopEnabled="1"
                                     loopStart="2000" loopEnd="5999"/></group>
  </groups>
</QuorelSampler>)";

class SharedPreloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::AudioBuffer<float> audio (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                audio.setSample (c, i, 0.5f * (float) std::sin (0.01 * i * (1 + c)));

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("one.wav")), rate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        writer.reset();

        processor->sampler.setAutoEngineMode (false);
        processor->sampler.setEngineMode (QSMPESampler::streamingMode);
        processor->sampler.initBuffersIfNeeded();
        processor->prepareToPlay (rate, 128);

        const auto file = folder.getChildFile ("Layers.qspreset");
        file.replaceWithText (layersPreset);
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);
        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
        ASSERT_EQ (processor->sampler.getNumSounds(), 6);
    }

    void TearDown() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Each sound's current preload by the sound's name. */
    std::map<juce::String, const QSSamplerSound::Preload*> preloads()
    {
        std::map<juce::String, const QSSamplerSound::Preload*> result;

        for (int i = 0; i < processor->sampler.getNumSounds(); ++i)
            if (auto sound = processor->sampler.getSound (i))
                result[sound->getSampleNode()["name"].toString()] = sound->getPreload().get();

        return result;
    }

    juce::File folder = qstest::makeScratchFolder ("shared-preload");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

TEST_F (SharedPreloadTest, SoundsWithOneStartAndLoopShareOnePreload)
{
    auto p = preloads();

    for (const auto& [name, preload] : p)
        ASSERT_NE (preload, nullptr) << name;

    // Pitch, volume and pan do not change the frames: one copy for the three plain layers.
    EXPECT_EQ (p["a"], p["b"]);
    EXPECT_EQ (p["a"], p["c"]);
    EXPECT_EQ (p["looped"], p["looped too"]);

    // Another start or a loop makes other frames.
    EXPECT_NE (p["late"], p["a"]);
    EXPECT_NE (p["looped"], p["a"]);
    EXPECT_EQ (p["late"]->start, 1000);
    EXPECT_TRUE (p["looped"]->useLooped);
    EXPECT_FALSE (p["a"]->useLooped);

    auto sound = processor->sampler.getSound (0);
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->getFile()->getNumSharedPreloads(), 3);
}

TEST_F (SharedPreloadTest, AChangedStartGivesOnlyThatSoundANewWindow)
{
    const auto before = preloads();
    QSSamplerSound::Ptr changed;

    for (int i = 0; i < processor->sampler.getNumSounds(); ++i)
        if (auto sound = processor->sampler.getSound (i); sound->getSampleNode()["name"].toString() == "b")
            changed = sound;

    ASSERT_NE (changed, nullptr);
    auto node = changed->getSampleNode();
    node.setProperty ("start", 1000, nullptr);

    const auto after = preloads();
    EXPECT_EQ (after.at ("a"), before.at ("a"));
    EXPECT_EQ (after.at ("c"), before.at ("c"));
    EXPECT_EQ (after.at ("looped"), before.at ("looped"));
    // b now starts where "late" does and takes its frames.
    EXPECT_EQ (after.at ("b"), before.at ("late"));
    EXPECT_EQ (after.at ("b")->start, 1000);

    // Back to the start: b shares the plain window again.
    node.setProperty ("start", 0, nullptr);
    EXPECT_EQ (preloads().at ("b"), before.at ("a"));
}
} // namespace
