#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

/*
    The engine's sound, sample for sample: a preset of generated samples opened through the
    library manager and played by MIDI through processBlock, in memory mode and streamed from
    disk, must give the samples recorded in tests/library/data/golden-render.f32 to within 1e-6.
    Anything that speeds up the render path (the interpolation, the steps, the volumes, the
    streaming window) has to keep this output.

    The recording was made by this test with QS_WRITE_GOLDEN_RENDER naming the file to write;
    record again only for a change that is meant to change the sound.
*/
namespace
{
constexpr double rate = 32000.0; // not the files' rate: every note is resampled
constexpr double fileRate = 48000.0;
constexpr int blockSize = 128;
constexpr int renderFrames = 19200; // beyond the preload, so streamed notes play from read buffers
constexpr float tolerance = 1.0e-6f;

juce::File goldenFile()
{
    return juce::File (QS_SOURCE_DIR).getChildFile ("tests/library/data/golden-render.f32");
}

/** A stereo (or mono) WAV whose channels hold different tones with an edge in them, so that an
    interpolation at the wrong position or of the wrong channel shows. */
void writeSample (const juce::File& file, int channels, int bits, int frames, double frequency, double seed)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = i / fileRate;
            const auto f = frequency * (1.0 + 0.01 * c);
            const auto saw = std::fmod (t * f * 0.5 + seed, 1.0) * 2.0 - 1.0;
            const auto tone = std::sin (juce::MathConstants<double>::twoPi * f * t) * 0.6 + 0.2 * saw;
            buffer.setSample (c, i, (float) (tone * std::exp (-0.3 * t)));
        }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), fileRate, (unsigned int) channels, bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Every path of the player: plain and looped (with and without a crossfade), a sample that ends
// while its note is held, pans, tuning, an attack and a release that ramp the gains, velocity, a
// delay, group and sound volumes.
const juce::String goldenPreset = R"(<QuorelSampler>
  <groups>
    <group name="plain" attack="0.02" release="0.05" groupPan="-0.3" volume="0.8">
      <sample path="long.wav" rootNote="60" loNote="0" hiNote="127" pan="0.4"/>
    </group>
    <group name="looped" attack="0" release="0.1" groupTuning="0.37">
      <sample path="loop.wav" rootNote="64" loNote="0" hiNote="127" loopEnabled="1" loopStart="3000" loopEnd="7999"
              loopCrossfade="400" volume="0.7"/>
    </group>
    <group name="short" attack="0" release="0">
      <sample path="short.wav" rootNote="55" loNote="0" hiNote="127" pan="-0.8" delay="0.01"/>
    </group>
    <group name="tight loop" attack="0.005" release="0.02">
      <sample path="loop.wav" rootNote="72" loNote="60" hiNote="127" loopEnabled="1" loopStart="1000" loopEnd="1049"/>
    </group>
  </groups>
</QuorelSampler>)";

class GoldenRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeSample (folder.getChildFile ("long.wav"), 2, 24, 60000, 220.0, 0.1);
        writeSample (folder.getChildFile ("loop.wav"), 2, 16, 8000, 330.0, 0.5);
        writeSample (folder.getChildFile ("short.wav"), 1, 24, 4000, 180.0, 0.9);
        folder.getChildFile ("Golden.qspreset").replaceWithText (goldenPreset);
    }

    /** Opens the preset in the engine mode and plays the phrase: a chord, a bend, a note that
        comes and goes, the chord released near the end. Both channels, one after the other. */
    std::vector<float> render (int engineMode)
    {
        auto processor = std::make_unique<QSAudioProcessor>();
        processor->sampler.setAutoEngineMode (false);
        processor->sampler.setEngineMode (engineMode);
        processor->sampler.initBuffersIfNeeded();
        // As a bounce renders: streamed notes wait for their reads, so the output is the same
        // however loaded the machine is.
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        auto& state = processor->fileManager.getLoadingState();
        const auto opened =
            processor->fileManager.openFile (juce::URL (folder.getChildFile ("Golden.qspreset")), false, false, QSLoadOrigin::user);
        EXPECT_TRUE (opened.success);
        EXPECT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 20000));

        const auto channels = processor->getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (channels, blockSize);
        std::vector<float> left, right;

        for (int done = 0, block = 0; done < renderFrames; done += blockSize, ++block)
        {
            juce::MidiBuffer midi;

            if (block == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 70), 17);
                midi.addEvent (juce::MidiMessage::noteOn (1, 63, (juce::uint8) 127), 90);
            }
            else if (block == 20)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + 3000), 5);
            else if (block == 40)
                midi.addEvent (juce::MidiMessage::noteOn (1, 79, (juce::uint8) 90), 33);
            else if (block == 70)
                midi.addEvent (juce::MidiMessage::noteOff (1, 79), 64);
            else if (block == 90)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 - 5000), 100);
            else if (block == 120)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, 48), 1);
                midi.addEvent (juce::MidiMessage::noteOff (1, 55), 2);
                midi.addEvent (juce::MidiMessage::noteOff (1, 63), 3);
            }

            buffer.clear();
            processor->processBlock (buffer, midi);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }

        underruns += processor->sampler.getNumStreamingUnderruns();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    juce::File folder = qstest::makeScratchFolder ("golden");
    std::uint32_t underruns = 0; // reads that found their fill unfinished past the wait's limit
};

TEST_F (GoldenRenderTest, MemoryAndStreamedNotesGiveTheRecordedSamples)
{
    std::vector<float> rendered;

    for (const auto mode : { QSMPESampler::memoryMode, QSMPESampler::streamingMode })
    {
        const auto out = render (mode);
        rendered.insert (rendered.end(), out.begin(), out.end());
    }

    if (const auto* path = std::getenv ("QS_WRITE_GOLDEN_RENDER"))
    {
        const juce::File file (juce::String::fromUTF8 (path));
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        for (const auto value : rendered)
            stream.writeFloat (value); // little-endian
        GTEST_SKIP() << "recorded " << rendered.size() << " samples";
    }

    juce::MemoryBlock golden;
    ASSERT_TRUE (goldenFile().loadFileAsData (golden)) << goldenFile().getFullPathName();
    ASSERT_EQ (golden.getSize(), rendered.size() * sizeof (float));

    juce::MemoryInputStream stream (golden, false);
    const auto half = rendered.size() / 2;
    size_t differing = 0, firstDiffering = rendered.size();
    float worst = 0.0f;
    double energy = 0.0;

    for (size_t i = 0; i < rendered.size(); ++i)
    {
        const auto expected = stream.readFloat();
        const auto difference = std::abs (rendered[i] - expected);
        energy += (double) expected * expected;

        if (!(difference <= tolerance))
        {
            ++differing;
            firstDiffering = std::min (firstDiffering, i);
        }

        worst = std::max (worst, difference);
    }

    // The recording is of sound in both modes, not of silence.
    EXPECT_GT (energy / (double) rendered.size(), 1.0e-3);
    EXPECT_EQ (differing, 0u) << "worst difference " << worst << ", first at sample " << firstDiffering << " ("
                              << (firstDiffering < half ? "memory" : "streamed") << " render, " << underruns
                              << " streaming underruns)";
}
} // namespace
