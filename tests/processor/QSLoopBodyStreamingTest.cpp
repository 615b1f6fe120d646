#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

/*
    A held note on a short loop streams pass after pass through it. A loop that fits the read
    buffer is decoded once, into the preload, and its passes copied from there: the file's frames
    read stop growing once the notes are in the loop, while the rendered samples stay those of a
    loop one frame too long for a read buffer to hold, which is read from the file on every pass.
    The preset is opened through the library manager and played through processBlock in streaming
    mode, as a bounce renders it (each block waits for its reads).
*/
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int fileFrames = 60000;
constexpr int loopFrames = 2000;
constexpr int numBlocks = 440; // about 20 passes through the loop after reaching it
constexpr int settledBlock = 300; // both notes well inside the loop by then

const juce::String loopPreset = R"(<QuorelSampler>
  <groups>
    <group name="held" attack="0" release="0.05">
      <sample path="noise.wav" rootNote="53" loNote="0" hiNote="127" loopEnabled="1" loopStart="40000"
              loopEnd="41999" loopCrossfade="500"/>
    </group>
  </groups>
</QuorelSampler>)";

struct Render
{
    std::vector<float> samples;
    juce::int64 framesReadAtSettled = 0, framesReadAtEnd = 0;
};

class LoopBodyStreamingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::AudioBuffer<float> audio (2, fileFrames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fileFrames; ++i)
                audio.setSample (c, i, 0.7f * (float) std::sin (i * 0.613 + c * 2.1 + 0.00001 * i * (double) i));

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("noise.wav")), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, fileFrames);
        writer.reset();
        folder.getChildFile ("Loop.qspreset").replaceWithText (loopPreset);
    }

    /** A two-note chord held through the render, with the read buffer of the given size;
        betweenBlocks runs on this (the message) thread before each block. */
    Render render (int readBufferFrames, const std::function<void (QSSamplerSound&, int block)>& betweenBlocks = {})
    {
        auto processor = std::make_unique<QSAudioProcessor>();
        processor->sampler.setAutoEngineMode (false);
        processor->sampler.setEngineMode (QSMPESampler::streamingMode);
        processor->sampler.setPreloadBufferSize (4096);
        processor->sampler.setReadBufferSize (readBufferFrames);
        processor->sampler.initBuffersIfNeeded();
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        auto& state = processor->fileManager.getLoadingState();
        EXPECT_TRUE (
            processor->fileManager.openFile (juce::URL (folder.getChildFile ("Loop.qspreset")), false, false, QSLoadOrigin::user)
                .success);
        EXPECT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 20000));

        Render result;
        auto sound = processor->sampler.getSound (0);
        EXPECT_NE (sound, nullptr);
        if (sound == nullptr)
            return result;

        auto* file = sound->getFile();
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
                midi.addEvent (juce::MidiMessage::noteOn (1, 65, (juce::uint8) 80), 40);
            }

            if (betweenBlocks)
                betweenBlocks (*sound, block);

            buffer.clear();
            processor->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                result.samples.insert (result.samples.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);

            if (block == settledBlock)
                result.framesReadAtSettled = file->getNumFramesRead();
        }

        result.framesReadAtEnd = file->getNumFramesRead();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        return result;
    }

    juce::File folder = qstest::makeScratchFolder ("loop-body");
};
} // namespace

TEST_F (LoopBodyStreamingTest, AHeldChordOnALoopThatFitsTheReadBufferStopsReadingTheFile)
{
    const auto fromFile = render (loopFrames - 1);
    const auto fromBody = render (loopFrames);

    // The last blocks play the loop: not silence.
    double energy = 0.0;
    for (size_t i = fromBody.samples.size() - 2 * 100 * blockSize; i < fromBody.samples.size(); ++i)
        energy += (double) fromBody.samples[i] * fromBody.samples[i];
    EXPECT_GT (energy, 1.0);

    ASSERT_EQ (fromFile.samples.size(), fromBody.samples.size());
    size_t differing = 0;
    for (size_t i = 0; i < fromBody.samples.size(); ++i)
        if (!(std::abs (fromBody.samples[i] - fromFile.samples[i]) <= 1.0e-6f))
            ++differing;
    EXPECT_EQ (differing, 0u);

    // Without the body each of the chord's passes is read again (two notes, about 2000 frames each).
    EXPECT_GT (fromFile.framesReadAtEnd - fromFile.framesReadAtSettled, 10 * loopFrames);
    EXPECT_EQ (fromBody.framesReadAtEnd, fromBody.framesReadAtSettled);
}

TEST_F (LoopBodyStreamingTest, LoopEditsWhileTheChordStreamsGiveANewBodyThatTheNotesFollow)
{
    // The streaming threads copy from a body while the message thread replaces the preload that
    // holds it: run under the thread sanitizer, this is the test of that hand-over.
    const auto result = render (loopFrames,
                                [] (QSSamplerSound& sound, int block)
                                {
                                    if (block > 0 && block < settledBlock - 40 && block % 7 == 0)
                                    {
                                        auto node = sound.getSampleNode();
                                        node.setProperty ("loopEnd", 41999 - 13 * (block % 5), nullptr);
                                        node.setProperty ("loopCrossfade", 100 * (block % 6), nullptr);
                                    }
                                });

    for (const auto sample : result.samples)
        ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) < 4.0f);

    // The last loop has a body too: once the notes are in it, nothing more is read.
    EXPECT_EQ (result.framesReadAtEnd, result.framesReadAtSettled);
}
