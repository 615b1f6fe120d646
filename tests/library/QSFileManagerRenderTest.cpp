#include "core/QSLogger.h"
#include "engine/QSMPESampler.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

/*
    A preset opened through the library manager plays through the processor's block path: the
    test writes the samples, opens the preset, waits for the load and renders MIDI offline.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

/** The samples these tests play: mono 24-bit sines. */
void writeSine (const juce::File& file, double frequency, float amplitude = 0.5f, int frames = 44100)
{
    qstest::writeSineFile (file, rate, frames, frequency, amplitude, 24);
}

class FileManagerRenderTest : public ::testing::Test
{
protected:
    FileManagerRenderTest()
    {
        // Rendered as fast as the machine goes, as a host's bounce is: streamed notes wait for
        // their disk reads instead of dropping out.
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);
    }

    ~FileManagerRenderTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    QSSampleLoadingState& state() { return processor->fileManager.getLoadingState(); }

    bool openAndWait (const juce::File& file)
    {
        if (!processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success)
            return false;

        return qstest::pumpUntil (
            [this] { return state().status.load() == QSSampleLoadingState::statusComplete && !state().isLoading(); }, 10000);
    }

    bool aLoadingMessageNames (const juce::String& text)
    {
        for (const auto& message : state().getMessages())
            if (message.text.contains (text))
                return true;

        return false;
    }

    /** Plays one note for numSamples and gives the left channel; the note is released after. */
    std::vector<float> playNote (int note, int velocity, int numSamples)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::MidiBuffer midi;

            if (done == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);

            buffer.clear();
            processor->processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        renderSilence (off, (int) rate); // let the release finish
        return left;
    }

    void renderSilence (juce::MidiBuffer& firstMidi, int numSamples)
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::MidiBuffer none;
            processor->processBlock (buffer, done == 0 ? firstMidi : none);
        }
    }

    juce::File folder = qstest::makeScratchFolder ("render");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

// Two groups split by velocity, a sample in a sub-folder, a looped sample and a round-robin pair.
const juce::String layeredPreset = R"(<QuorelSampler>
  <groups>
    <group name="soft" attack="0" release="0.01">
      <sample path="low.wav" loNote="0" hiNote="59" rootNote="57" loVel="1" hiVel="63"/>
      <sample path="layers/high.wav" loNote="60" hiNote="95" rootNote="69" loVel="1" hiVel="63"/>
    </group>
    <group name="loud" attack="0" release="0.01">
      <sample path="loud.wav" loNote="0" hiNote="95" rootNote="69" loVel="64" hiVel="127"
              loopEnabled="1" loopStart="100" loopEnd="40000"/>
    </group>
    <group name="alternating" attack="0" release="0.01">
      <sample path="rr1.wav" loNote="100" hiNote="100" rootNote="100" seqMode="round_robin" seqLength="2" seqPosition="1"/>
      <sample path="rr2.wav" loNote="100" hiNote="100" rootNote="100" seqMode="round_robin" seqLength="2" seqPosition="2"/>
    </group>
  </groups>
</QuorelSampler>)";

class LayeredPresetRenderTest : public FileManagerRenderTest
{
protected:
    void SetUp() override
    {
        writeSine (folder.getChildFile ("low.wav"), 220.0, 0.25f);
        writeSine (folder.getChildFile ("layers").getChildFile ("high.wav"), 440.0, 0.25f);
        writeSine (folder.getChildFile ("loud.wav"), 440.0, 0.5f);
        writeSine (folder.getChildFile ("rr1.wav"), 300.0, 0.5f);
        writeSine (folder.getChildFile ("rr2.wav"), 600.0, 0.5f);
        const auto file = folder.getChildFile ("Layered.qspreset");
        file.replaceWithText (layeredPreset);
        ASSERT_TRUE (openAndWait (file));
        ASSERT_EQ (processor->sampler.getNumSounds(), 5);
    }
};

struct NoteCase
{
    int note, velocity;
    double frequency;

    friend void PrintTo (const NoteCase& c, std::ostream* os) { *os << "note " << c.note << " velocity " << c.velocity; }
};

class LayeredNoteTest : public LayeredPresetRenderTest, public ::testing::WithParamInterface<NoteCase>
{
};

TEST_P (LayeredNoteTest, PlaysTheMatchingSampleAtItsPitch)
{
    const auto c = GetParam();
    const auto out = playNote (c.note, c.velocity, 16384);

    ASSERT_GT (qsmeasure::peak (out), 0.01f) << "the note is silent";
    const std::vector<float> steady (out.begin() + 2048, out.end());
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (steady, rate), c.frequency, c.frequency * 0.005);
}

INSTANTIATE_TEST_SUITE_P (Notes, LayeredNoteTest,
                          ::testing::Values (NoteCase { 57, 40, 220.0 }, // soft layer, at its root
                                             NoteCase { 45, 40, 110.0 }, // an octave below the root
                                             NoteCase { 69, 40, 440.0 }, // the sample in the sub-folder
                                             NoteCase { 81, 40, 880.0 }, // an octave above that root
                                             NoteCase { 69, 120, 440.0 }, // loud layer
                                             NoteCase { 76, 120, 440.0 * 1.4983 }) // a fifth above, loud
                          ,
                          qstest::PrintedCaseName());

TEST_P (LayeredNoteTest, NeverOutputsNonFiniteSamples)
{
    const auto c = GetParam();
    for (auto s : playNote (c.note, c.velocity, 4096))
        ASSERT_TRUE (std::isfinite (s));
}

TEST_F (LayeredPresetRenderTest, LoudLayerIsLouderThanTheSoftOne)
{
    const auto soft = playNote (69, 40, 8192);
    const auto loud = playNote (69, 120, 8192);
    const auto softLevel = qsmeasure::rms (soft, 2048, 4096);
    const auto loudLevel = qsmeasure::rms (loud, 2048, 4096);

    ASSERT_GT (softLevel, 0.001);
    EXPECT_GT (loudLevel, softLevel * 1.5);
}

TEST_F (LayeredPresetRenderTest, LoopedSampleKeepsSoundingPastItsEnd)
{
    // loud.wav is one second long and loops; two seconds on it still sounds. The note starts as
    // soon as the load reports completion: the loop points must be in by then.
    const auto out = playNote (69, 120, 2 * (int) rate);
    const auto late = qsmeasure::rms (out, (size_t) (1.5 * rate), 4096);
    EXPECT_GT (late, 0.05);
}

TEST_F (LayeredPresetRenderTest, RoundRobinPairAlternates)
{
    std::vector<double> frequencies;

    for (int i = 0; i < 4; ++i)
    {
        const auto out = playNote (100, 100, 8192);
        const std::vector<float> steady (out.begin() + 1024, out.end());
        frequencies.push_back (qsmeasure::zeroCrossingFrequency (steady, rate));
    }

    for (size_t i = 0; i < frequencies.size(); ++i)
        ASSERT_GT (frequencies[i], 100.0) << "note " << i << " is silent";

    for (size_t i = 1; i < frequencies.size(); ++i)
        EXPECT_GT (std::abs (frequencies[i] - frequencies[i - 1]), 200.0) << "notes " << i - 1 << " and " << i << " repeat";
}

// Every velocity 1..127 plays exactly the layer whose loVel..hiVel holds it, at each boundary
// too: one sine per layer, so the pitch heard names the layer, and two layers at once would give
// neither pitch.
struct VelocityLayer
{
    int lowest, highest;
    double frequency;
};

struct VelocityLayerCase
{
    const char* label;
    const char* fileName;
    std::vector<VelocityLayer> layers;
};

std::ostream& operator<< (std::ostream& stream, const VelocityLayerCase& c)
{
    return stream << c.label;
}

class VelocityLayerRenderTest : public FileManagerRenderTest, public ::testing::WithParamInterface<VelocityLayerCase>
{
protected:
    static juce::String layerSampleName (size_t index) { return "layer" + juce::String ((int) index + 1) + ".wav"; }

    /** The instrument text for the layers, a preset or an SFZ by the file's extension. */
    static juce::String instrumentText (const VelocityLayerCase& c)
    {
        const auto isSfz = juce::String (c.fileName).endsWith (".sfz");
        juce::String text = isSfz ? "<group> ampeg_release=0.01 pitch_keycenter=69\n"
                                  : "<QuorelSampler><groups><group attack=\"0\" release=\"0.01\">\n";

        for (size_t i = 0; i < c.layers.size(); ++i)
        {
            const auto lo = juce::String (c.layers[i].lowest), hi = juce::String (c.layers[i].highest);
            text << (isSfz ? "<region> sample=" + layerSampleName (i) + " lovel=" + lo + " hivel=" + hi + "\n"
                           : "<sample path=\"" + layerSampleName (i) + "\" rootNote=\"69\" loVel=\"" + lo + "\" hiVel=\"" + hi
                                 + "\"/>\n");
        }

        return text + (isSfz ? "" : "</group></groups></QuorelSampler>");
    }
};

TEST_P (VelocityLayerRenderTest, EveryVelocityPlaysTheLayerThatHoldsIt)
{
    const auto& c = GetParam();

    for (size_t i = 0; i < c.layers.size(); ++i)
        writeSine (folder.getChildFile (layerSampleName (i)), c.layers[i].frequency, 0.5f, 8192);

    const auto file = folder.getChildFile (c.fileName);
    file.replaceWithText (instrumentText (c));
    ASSERT_TRUE (openAndWait (file));
    ASSERT_EQ (processor->sampler.getNumSounds(), (int) c.layers.size());

    // An import comes with a reverb whose tail would carry one note's pitch into the next: the
    // musician turns it down as the import's Reverb knob does, in the preset.
    int reverbs = 0;
    for (auto effect : processor->fileManager.getPresetTree().getChildWithName ("effects"))
        if (effect.getProperty ("type").toString() == "reverb" && ++reverbs > 0)
            effect.setProperty ("wetLevel", 0.0, nullptr);
    ASSERT_EQ (reverbs, juce::String (c.fileName).endsWith (".sfz") ? 1 : 0);

    constexpr int noteSamples = 4096;
    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

    for (int velocity = 1; velocity <= 127; ++velocity)
    {
        double expected = 0.0;
        for (const auto& layer : c.layers)
            if (layer.lowest <= velocity && velocity <= layer.highest)
                expected = layer.frequency;
        ASSERT_GT (expected, 0.0) << "the table leaves velocity " << velocity << " out";

        std::vector<float> left;

        for (int done = 0; done < noteSamples + 2048; done += blockSize)
        {
            juce::MidiBuffer midi;
            if (done == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) velocity), 0);
            if (done == noteSamples)
                midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);

            buffer.clear();
            processor->processBlock (buffer, midi);

            if (done < noteSamples)
                for (int i = 0; i < blockSize; ++i)
                    left.push_back (buffer.getSample (0, i));
        }

        // From 1024 on: the previous note's 10 ms release has ended.
        const std::vector<float> steady (left.begin() + 1024, left.end());
        if (qsmeasure::peak (steady) < 0.001f)
        {
            ADD_FAILURE() << "velocity " << velocity << " is silent";
            continue;
        }

        EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (steady, rate), expected, expected * 0.01) << "velocity " << velocity;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Layers, VelocityLayerRenderTest,
    ::testing::Values (
        VelocityLayerCase {
            "Preset",
            "Layers.qspreset",
            { { 1, 40, 200.0 }, { 41, 64, 300.0 }, { 65, 90, 450.0 }, { 91, 126, 675.0 }, { 127, 127, 1000.0 } } },
        VelocityLayerCase {
            "Sfz",
            "Layers.sfz",
            { { 1, 26, 200.0 }, { 27, 52, 300.0 }, { 53, 77, 450.0 }, { 78, 102, 675.0 }, { 103, 127, 1000.0 } } }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (FileManagerRenderTest, PresetWithAMissingSamplePlaysTheOthers)
{
    writeSine (folder.getChildFile ("a.wav"), 220.0);
    const auto file = folder.getChildFile ("Missing.qspreset");
    file.replaceWithText (R"(<QuorelSampler><groups><group attack="0">
        <sample path="a.wav" loNote="0" hiNote="60" rootNote="57"/>
        <sample path="b.wav" loNote="61" hiNote="127" rootNote="69"/>
        </group></groups></QuorelSampler>)");
    ASSERT_TRUE (openAndWait (file));

    bool reported = false;
    for (const auto& message : state().getMessages())
        reported = reported || message.text == "b.wav: ERROR (b.wav not found in " + folder.getFullPathName() + ")";
    EXPECT_TRUE (reported);

    const auto present = playNote (57, 100, 8192);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ present.begin() + 1024, present.end() }, rate), 220.0, 1.5);

    for (auto s : playNote (69, 100, 4096))
        ASSERT_EQ (s, 0.0f);
}

TEST_F (FileManagerRenderTest, SfzImportPlaysAtItsKeyCentre)
{
    writeSine (folder.getChildFile ("s.wav"), 330.0);
    const auto sfz = folder.getChildFile ("Imported.sfz");
    sfz.replaceWithText ("<region> sample=s.wav lokey=0 hikey=127 pitch_keycenter=64\n");
    ASSERT_TRUE (openAndWait (sfz));

    const auto out = playNote (76, 100, 8192);
    ASSERT_GT (qsmeasure::peak (out), 0.01f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ out.begin() + 1024, out.end() }, rate), 660.0, 3.0);
}
// Many real instruments keep their samples in a folder named once by <control> default_path and
// set shared opcodes under <master>: the master's key centre stands over the global's, a group's
// own over the master's, and a new <master> ends the previous one.
TEST_F (FileManagerRenderTest, SfzImportFindsDefaultPathSamplesAndAppliesMasters)
{
    writeSine (folder.getChildFile ("Samples/Piano/s.wav"), 330.0);
    const auto sfz = folder.getChildFile ("Layered.sfz");
    sfz.replaceWithText ("<control> default_path=Samples/Piano/\n"
                         "<global> pitch_keycenter=60 ampeg_release=0.01\n"
                         "<master> pitch_keycenter=64\n"
                         "<group> lokey=0 hikey=59\n<region> sample=s.wav\n"
                         "<group> lokey=60 hikey=79 pitch_keycenter=57\n<region> sample=s.wav\n"
                         "<master>\n<group> lokey=80 hikey=127\n<region> sample=s.wav\n");
    ASSERT_TRUE (openAndWait (sfz));

    for (const auto& [note, frequency] : { std::pair { 52, 165.0 }, std::pair { 69, 660.0 }, std::pair { 84, 1320.0 } })
    {
        const auto out = playNote (note, 100, 8192);
        ASSERT_GT (qsmeasure::peak (out), 0.01f) << note;
        EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ out.begin() + 1024, out.end() }, rate), frequency, frequency * 0.005)
            << note;
    }
}

// ampeg_sustain is a percentage: 50 % holds the note at half the level of 100 %, -6 dB.
TEST_F (FileManagerRenderTest, SfzSustainPercentageSetsTheSustainLevel)
{
    writeSine (folder.getChildFile ("s.wav"), 440.0);
    std::vector<double> levels;

    for (const char* sustain : { "100", "50" })
    {
        const auto sfz = folder.getChildFile (juce::String ("Sustain") + sustain + ".sfz");
        sfz.replaceWithText (juce::String ("<region> sample=s.wav lokey=0 hikey=127 pitch_keycenter=69 ampeg_attack=0 ")
                             + "ampeg_decay=0.05 ampeg_release=0.01 ampeg_sustain=" + sustain + "\n");
        ASSERT_TRUE (openAndWait (sfz));
        const auto out = playNote (69, 127, (int) rate / 2);
        levels.push_back (qsmeasure::rms (out, (size_t) (0.25 * rate), (size_t) (0.2 * rate)));
        ASSERT_GT (levels.back(), 0.01);
    }

    EXPECT_NEAR (juce::Decibels::gainToDecibels (levels[1] / levels[0]), -6.02, 0.3);
}

TEST_F (FileManagerRenderTest, ExsImportPlaysEachZoneAtItsKeys)
{
    using namespace importtest;
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Samples/Low.wav"), rate, 44100, 220.0));
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Samples/High.wav"), rate, 44100, 440.0));

    auto low = makeZone (-1, 0, 57, 59);
    low.rootKey = 57;
    auto high = makeZone (-1, 1, 69, 72);
    high.rootKey = 69;

    for (const bool bigEndian : { false, true })
    {
        const auto file = folder.getChildFile (bigEndian ? "Big.exs" : "Little.exs");
        writeBytes (file, joinChunks ({ makeHeaderChunk (bigEndian, 20), makeZoneChunk (low, bigEndian),
                                        makeZoneChunk (high, bigEndian), makeSampleChunk (makeSample ("Low.wav"), bigEndian),
                                        makeSampleChunk (makeSample ("High.wav"), bigEndian) }));
        ASSERT_TRUE (openAndWait (file)) << file.getFileName();

        // First, before any note leaves a tail in the import's default effects.
        if (!bigEndian)
        {
            for (auto s : playNote (64, 100, 2048))
                ASSERT_EQ (s, 0.0f) << "no zone covers note 64";
        }

        for (const auto& [note, frequency] :
             { std::pair { 57, 220.0 }, std::pair { 59, 220.0 * 1.12246 }, std::pair { 72, 440.0 * 1.18921 } })
        {
            const auto out = playNote (note, 100, 8192);
            ASSERT_GT (qsmeasure::peak (out), 0.01f) << file.getFileName() << " note " << note;
            EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ out.begin() + 1024, out.end() }, rate), frequency, frequency * 0.005)
                << file.getFileName() << " note " << note;
        }
    }
}

TEST_F (FileManagerRenderTest, InstrumentAndGroupEffectsOfTheOpenedPresetSound)
{
    writeSine (folder.getChildFile ("tone.wav"), 440.0, 0.25f);
    const auto level = [this] (const juce::String& instrumentEffects, const juce::String& groupEffects)
    {
        const auto file = folder.getChildFile ("Effects.qspreset");
        file.replaceWithText ("<QuorelSampler><effects>" + instrumentEffects + "</effects><groups><group attack=\"0\">"
                              + "<effects>" + groupEffects + "</effects>"
                              + "<sample path=\"tone.wav\" rootNote=\"69\"/></group></groups></QuorelSampler>");
        EXPECT_TRUE (openAndWait (file));
        const auto out = playNote (69, 127, 16384);
        return qsmeasure::rms (out, 4096, 8192);
    };

    const auto dry = level ({}, {});
    ASSERT_GT (dry, 0.01);
    EXPECT_NEAR (20.0 * std::log10 (level ("<effect type=\"gain\" level=\"-6dB\"/>", {}) / dry), -6.0, 0.3);
    EXPECT_NEAR (20.0 * std::log10 (level ({}, "<effect type=\"gain\" level=\"-12dB\"/>") / dry), -12.0, 0.3);
}

TEST_F (FileManagerRenderTest, ConvolutionNamingAnAbsoluteImpulseResponseElsewhereIsHeardWet)
{
    // The response is one impulse 4410 samples late, so fully wet the note begins 0.1 s late; a
    // response that is not found leaves the note dry, beginning at once.
    constexpr int delay = 4410;
    const auto ir = qstest::makeScratchFolder ("impulses").getChildFile ("late.wav");
    {
        juce::AudioBuffer<float> buffer (1, delay + 1);
        buffer.clear();
        buffer.setSample (0, delay, 1.0f);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (ir), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    ASSERT_FALSE (ir.isAChildOf (folder));
    writeSine (folder.getChildFile ("tone.wav"), 440.0, 0.25f);

    const auto play = [this] (const juce::String& irFile)
    {
        const auto file = folder.getChildFile ("Hall.qspreset");
        file.replaceWithText ("<QuorelSampler><effects><effect type=\"convolution\" mix=\"1\" irFile=\"" + irFile
                              + "\"/></effects><groups><group attack=\"0\"><sample path=\"tone.wav\" rootNote=\"69\"/>"
                              + "</group></groups></QuorelSampler>");
        EXPECT_TRUE (openAndWait (file));
        return playNote (69, 127, 16384);
    };

    const auto wet = play (ir.getFullPathName());
    const auto dry = play (ir.getParentDirectory().getChildFile ("none.wav").getFullPathName());

    ASSERT_GT (qsmeasure::rms (dry, 256, 2048), 0.05) << "the dry note begins at once";
    EXPECT_LT (qsmeasure::rms (wet, 256, delay - 512), 1.0e-4) << "the response was not used: the note is dry";
    EXPECT_NEAR (qsmeasure::rms (wet, delay + 2048, 4096), 0.25 * qsmeasure::rms (dry, 2048, 4096),
                 0.05 * qsmeasure::rms (dry, 2048, 4096))
        << "the delayed impulse passes the note on at the convolver's wet level";
}

// An instrument of oscillators has no samples to wait for, yet its load ends only once its
// effects and global modulators are in place. An audio thread that renders from the open on, and
// plays its note as soon as the load lets it, hears the -20 dB gain effect from the first block
// that sounds, load after load.
TEST_F (FileManagerRenderTest, OscillatorPresetSoundsThroughItsEffectsFromItsFirstBlock)
{
    const auto write = [this] (const juce::String& effects)
    {
        const auto file = folder.getChildFile ("Oscillator.qspreset");
        file.replaceWithText ("<QuorelSampler><effects>" + effects
                              + "</effects><modulators><lfo scope=\"global\" frequency=\"1\">"
                                "<binding level=\"group\" type=\"amp\" parameter=\"AMP_PAN\" groupIndex=\"7\"/></lfo>"
                                "</modulators><groups><group attack=\"0\" release=\"0.01\">"
                                "<oscillator waveform=\"sine\" rootNote=\"69\" volume=\"0.25\"/>"
                                "</group></groups></QuorelSampler>");
        return file;
    };

    // The peak of every block from the one the note starts in, rendered on a thread of its own
    // as an audio device renders, while this thread finishes the load.
    constexpr int numBlocks = 48;
    const auto blockPeaks = [this] (const juce::File& file)
    {
        std::vector<float> peaks;
        std::atomic<int> numRendered { 0 }, numProcessed { 0 };

        if (!processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success)
            return peaks;

        std::thread audio (
            [this, &peaks, &numRendered, &numProcessed]
            {
                juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
                auto noteSent = false;

                for (int block = 0; block < 100000 && (int) peaks.size() < numBlocks; ++block)
                {
                    juce::MidiBuffer midi;

                    if (!noteSent && !state().isLoading())
                    {
                        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
                        noteSent = true;
                    }

                    processor->processBlock (buffer, midi);

                    if (noteSent)
                        peaks.push_back (buffer.getMagnitude (0, 0, blockSize));

                    numRendered = (int) peaks.size();
                    ++numProcessed;
                    std::this_thread::yield();
                }
            });

        // A few blocks go by before this thread lets the load finish, as on a busy machine.
        for (int wait = 0; wait < 2000 && numProcessed.load() < 4; ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        qstest::pumpUntil ([&numRendered] { return numRendered.load() >= numBlocks; }, 10000);
        audio.join();

        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        renderSilence (off, blockSize * 8);
        return peaks;
    };

    const auto dry = blockPeaks (write ({}));
    ASSERT_EQ ((int) dry.size(), numBlocks) << "the load never let the note play";
    const auto dryLevel = dry.back();
    ASSERT_GT (dryLevel, 0.05f);

    for (int load = 0; load < 10; ++load)
    {
        const auto peaks = blockPeaks (write ("<effect type=\"gain\" level=\"-20dB\"/>"));
        ASSERT_EQ ((int) peaks.size(), numBlocks) << "load " << load << ": the load never let the note play";

        for (size_t block = 0; block < peaks.size(); ++block)
            ASSERT_NEAR (20.0 * std::log10 (juce::jmax (1.0e-6f, peaks[block]) / dryLevel), -20.0, 1.0)
                << "load " << load << ", block " << block;
    }
}

TEST_F (FileManagerRenderTest, ContinuousSoundPlaysWithoutANoteOnceLoaded)
{
    writeSine (folder.getChildFile ("drone.wav"), 220.0, 0.5f, 4 * (int) rate);
    const auto file = folder.getChildFile ("Drone.qspreset");
    file.replaceWithText (R"(<QuorelSampler><groups><group attack="0">
        <sample path="drone.wav" rootNote="57" trigger="continuous"/>
        </group></groups></QuorelSampler>)");
    ASSERT_TRUE (openAndWait (file));

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
    std::vector<float> left;

    for (int done = 0; done < 16384; done += blockSize)
    {
        juce::MidiBuffer none;
        processor->processBlock (buffer, none);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    ASSERT_GT (qsmeasure::peak (left), 0.01f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ left.begin() + 4096, left.end() }, rate), 220.0, 1.5);
}

// A linear mapping with note 69 at 880 Hz, written as Scala keyboard-mapping text.
const char* const kbmA880 = "! A4 an octave up\n0\n0\n127\n60\n69\n880.0\n0\n";

struct TuningCase
{
    const char* name;
    const char* kbm; // null: the preset names no mapping file
    const char* scl; // null: the preset names no scale file
    const char* a69; // null: no reference frequency
    double expectedFrequency;
    const char* expectedLog; // null: nothing to look for
};

class PresetTuningTest : public FileManagerRenderTest, public ::testing::WithParamInterface<TuningCase>
{
};

TEST_P (PresetTuningTest, SoundsAtTheTuningThePresetNames)
{
    const auto& c = GetParam();
    writeSine (folder.getChildFile ("a.wav"), 440.0);

    // A differently tuned preset first: what the preset under test leaves must not linger.
    const auto before = folder.getChildFile ("Before.qspreset");
    before.replaceWithText (R"(<QuorelSampler _tuningA69Frequency="500"/>)");
    ASSERT_TRUE (openAndWait (before));

    juce::String attributes;

    if (c.kbm != nullptr)
    {
        folder.getChildFile ("map.kbm").replaceWithText (c.kbm);
        attributes << " tuningKbmFile=\"map.kbm\"";
    }

    if (c.scl != nullptr)
    {
        folder.getChildFile ("scale.scl").replaceWithText (c.scl);
        attributes << " tuningSclFile=\"scale.scl\"";
    }

    if (c.a69 != nullptr)
        attributes << " _tuningA69Frequency=\"" << c.a69 << "\"";

    auto* logger = QSLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    const auto logLengthBefore = logger->getLogText().length();

    const auto file = folder.getChildFile ("Tuned.qspreset");
    file.replaceWithText (
        "<QuorelSampler" + attributes
        + R"(><groups><group attack="0"><sample path="a.wav" rootNote="69"/></group></groups></QuorelSampler>)");
    ASSERT_TRUE (openAndWait (file));

    const auto out = playNote (69, 100, 16384);
    ASSERT_GT (qsmeasure::peak (out), 0.01f) << "the note is silent";
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ out.begin() + 2048, out.end() }, rate), c.expectedFrequency,
                 c.expectedFrequency * 0.003);

    if (c.expectedLog != nullptr)
    {
        EXPECT_TRUE (logger->getLogText().substring (logLengthBefore).contains (c.expectedLog)) << c.expectedLog;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, PresetTuningTest,
                          ::testing::Values (TuningCase { "KeyboardMapping", kbmA880, nullptr, nullptr, 880.0, nullptr },
                                             // A usable reference frequency replaces a restored mapping.
                                             TuningCase { "ReferenceAfterMapping", kbmA880, nullptr, "432", 432.0, nullptr },
                                             TuningCase { "Reference", nullptr, nullptr, "432", 432.0, nullptr },
                                             TuningCase { "Nothing", nullptr, nullptr, nullptr, 440.0, nullptr },
                                             TuningCase { "MalformedMapping", "! broken\nnot a number\n", nullptr, nullptr, 440.0,
                                                          "readKBMFile() error: " },
                                             TuningCase { "EmptyMapping", "", nullptr, nullptr, 440.0, "readKBMFile() error: " },
                                             TuningCase { "MalformedScale", nullptr, "! broken\nscale\nmany\n", nullptr, 440.0,
                                                          "readSCLUrl() error: " },
                                             TuningCase { "MalformedScaleBesideAMapping", kbmA880, "! broken\n", nullptr, 880.0,
                                                          "readSCLUrl() error: " }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (FileManagerRenderTest, AttributesOfGroupsAndGroupsChangedAfterLoadReachTheirSounds)
{
    // The sounds hear of a change on their group or on <groups> from the group, not by listening
    // there themselves: what the editor writes after the load must still reach every sound that
    // inherits it, sample and oscillator alike, and no other.
    writeSine (folder.getChildFile ("a.wav"), 440.0, 0.5f);
    writeSine (folder.getChildFile ("b.wav"), 660.0, 0.5f);
    const auto file = folder.getChildFile ("Inherited.qspreset");
    file.replaceWithText (R"(<QuorelSampler><groups attack="0" release="0.01" loNote="0" hiNote="127">
        <group><sample path="a.wav" rootNote="69"/></group>
        <group><sample path="b.wav" rootNote="69"/></group>
        <group><oscillator waveform="sine" rootNote="69" volume="0.5"/></group>
        </groups></QuorelSampler>)");
    ASSERT_TRUE (openAndWait (file));

    auto groups = processor->parameters.state.getChildWithName ("groups");
    ASSERT_TRUE (groups.isValid());
    const auto level = [this] { return qsmeasure::rms (playNote (69, 127, 8192), 2048, 4096); };

    const auto all = level();
    ASSERT_GT (all, 0.05);

    // On <groups>: every sound leaves the key.
    groups.setProperty ("loNote", 70, nullptr);
    EXPECT_LT (level(), 1.0e-4);

    // On one group: only its sound comes back, the others still inherit from <groups>.
    groups.getChild (1).setProperty ("loNote", 0, nullptr);
    const auto one = playNote (69, 127, 8192);
    EXPECT_GT (qsmeasure::rms (one, 2048, 4096), 0.05);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency ({ one.begin() + 2048, one.end() }, rate), 660.0, 3.0);

    // Removed from <groups> again: the built-in default holds for the groups without their own.
    groups.removeProperty ("loNote", nullptr);
    EXPECT_NEAR (level(), all, all * 0.05);

    // A sample added after the load inherits too.
    groups.setProperty ("hiNote", 60, nullptr);
    EXPECT_LT (level(), 1.0e-4);
    juce::ValueTree added ("sample");
    added.setProperty ("path", "a.wav", nullptr).setProperty ("rootNote", 69, nullptr);
    groups.getChild (0).appendChild (added, nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([this] { return processor->sampler.getNumSounds() == 3; }, 10000));
    EXPECT_LT (level(), 1.0e-4);
    groups.setProperty ("hiNote", 127, nullptr);
    EXPECT_GT (level(), all);
}

TEST_F (FileManagerRenderTest, StreamedNotesAfterAStartChangeBeginFromAPreloadWithoutUnderruns)
{
    // Live, as an audio device runs it: a streamed note that finds no preload for its start
    // reads its first frames from the disk and plays silence until they arrive.
    processor->setNonRealtime (false);
    processor->setEngineSettings (100, false, QSMPESampler::streamingMode, 8192, 44100);

    // Silent up to one second in, then a sine: a note from start="44100" sounds at once.
    const auto tone = qstest::sine (440.0, rate, 0.5f);
    ASSERT_TRUE (qstest::writeSampleFile (
        folder.getChildFile ("late.wav"), rate, 1, 3 * (int) rate,
        [&tone] (int frame, int channel) { return frame < (int) rate ? 0.0f : tone (frame, channel); }, {}, 24));

    const auto file = folder.getChildFile ("Start.qspreset");
    file.replaceWithText (R"(<QuorelSampler><groups><group attack="0" release="0.01">
        <sample path="late.wav" rootNote="69" start="0"/>
        </group></groups></QuorelSampler>)");
    ASSERT_TRUE (openAndWait (file));
    ASSERT_EQ (processor->sampler.getNumSounds(), 1);

    auto sample = processor->parameters.state.getChildWithName ("groups").getChild (0).getChildWithName ("sample");
    ASSERT_TRUE (sample.isValid());
    sample.setProperty ("start", (int) rate, nullptr);

    const auto underrunsBefore = processor->sampler.getNumStreamingUnderruns();

    for (int note = 0; note < 4; ++note)
    {
        const auto out = playNote (69, 127, 8192);
        EXPECT_GT (qsmeasure::peak ({ out.begin(), out.begin() + blockSize }), 0.05f) << "note " << note << " lost its attack";
    }

    EXPECT_EQ (processor->sampler.getNumStreamingUnderruns() - underrunsBefore, 0u);
}

TEST_F (FileManagerRenderTest, MidiSettingsReachTheSampler)
{
    processor->setMpeEnabled (true);
    processor->setSelectSamplesBasedOnAdjustedTuning (true);
    EXPECT_TRUE (processor->sampler.isMpeEnabled());
    EXPECT_TRUE (processor->sampler.getSelectSamplesBasedOnAdjustedTuning());

    processor->setMpeEnabled (false);
    processor->setSelectSamplesBasedOnAdjustedTuning (false);
    EXPECT_FALSE (processor->sampler.isMpeEnabled());
    EXPECT_FALSE (processor->sampler.getSelectSamplesBasedOnAdjustedTuning());
}

//==============================================================================
/*
    Numbers a damaged or hostile preset may hold: values that are no finite number, far out of
    range or beyond any int. Each stands on the <sample>, its <group> or <groups> of a preset
    whose note sounds with the defaults. The value gives the default or the nearest valid value,
    so the note still sounds, the output stays finite, and a loading message names the attribute.
*/
struct BadNumberCase
{
    const char* level; // "sample", "group" or "groups"
    const char* attribute;
    const char* value;
    bool sounds = true; // false where the nearest valid value is too quiet to hear in the first block
};

std::ostream& operator<< (std::ostream& stream, const BadNumberCase& c)
{
    return stream << c.attribute << "=\"" << c.value << "\" on <" << c.level << ">";
}

/** Renders note 69 at velocity 100 on both channels; false at the first sample that is not finite. */
bool renderNoteAndMeasure (QSAudioProcessor& processor, float& peak)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    peak = 0.0f;

    for (int done = 0; done < 8192; done += blockSize)
    {
        juce::MidiBuffer midi;
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);

        buffer.clear();
        processor.processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (channel, i);
                if (!std::isfinite (sample))
                    return false;
                peak = std::max (peak, std::abs (sample));
            }
    }

    return true;
}

class BadNumberTest : public FileManagerRenderTest, public ::testing::WithParamInterface<BadNumberCase>
{
};

TEST_P (BadNumberTest, GivesASoundingNoteAndAMessageNamingTheAttribute)
{
    const auto c = GetParam();
    writeSine (folder.getChildFile ("tone.wav"), 440.0, 0.5f);

    juce::StringPairArray attributes[3];
    attributes[2].set ("path", "tone.wav");
    attributes[2].set ("rootNote", "69");
    attributes[1].set ("attack", "0");
    attributes[1].set ("release", "0.01");
    const auto levelIndex = juce::String (c.level) == "groups" ? 0 : juce::String (c.level) == "group" ? 1 : 2;
    attributes[levelIndex].set (c.attribute, c.value);

    // A level below would override the value under test.
    for (int below = levelIndex + 1; below < 3; ++below)
        attributes[below].remove (c.attribute);

    const auto element = [&attributes] (int level, const char* type)
    {
        juce::String text = "<" + juce::String (type);
        for (const auto& key : attributes[level].getAllKeys())
            text << " " << key << "=\"" << attributes[level][key] << "\"";
        return text + (level == 2 ? "/>" : ">");
    };

    const auto file = folder.getChildFile ("Numbers.qspreset");
    file.replaceWithText ("<QuorelSampler>" + element (0, "groups") + element (1, "group") + element (2, "sample")
                          + "</group></groups></QuorelSampler>");
    ASSERT_TRUE (openAndWait (file));

    EXPECT_TRUE (aLoadingMessageNames (c.attribute)) << "no loading message names " << c.attribute;

    // Both channels: a pan at its nearest valid value may leave one of them silent.
    float peak = 0.0f;
    ASSERT_TRUE (renderNoteAndMeasure (*processor, peak)) << "the output is not finite";

    if (c.sounds)
    {
        EXPECT_GT (peak, 0.01f) << "the note is silent";
    }
}

std::vector<BadNumberCase> makeBadNumberCases()
{
    // Values that would silence the note even when read as meant (a hiVel of -1, a volume of
    // -1e30) are left out: the nearest valid value is silent there, and rightly so.
    struct Entry
    {
        const char* attribute;
        std::vector<const char*> values;
    };

    const std::vector<const char*> nonFinite { "nan", "inf", "-inf" };
    const std::vector<const char*> any { "nan", "inf", "-inf", "1e30", "-1e30", "-1", "99999999999" };
    const std::vector<const char*> large { "nan", "inf", "-inf", "1e30", "99999999999" };
    const std::vector<const char*> small { "nan", "inf", "-inf", "-1e30", "-1" };

    // -1 is a valid pan, tuning, curve or note, and a loNote of -1 starts the range at 0.
    const std::vector<const char*> signedValues { "nan", "inf", "-inf", "1e30", "-1e30", "99999999999" };
    const std::vector<const char*> lowNote { "nan", "inf", "-inf", "-1e30" };

    const std::vector<Entry> inherited {
        { "pan", signedValues },
        { "tuning", signedValues },
        { "rootNote", signedValues },
        { "loVel", small },
        { "hiVel", large },
        { "loNote", lowNote },
        { "hiNote", large },
        { "attack", any },
        { "decay", any },
        { "sustain", large },
        { "release", any },
        { "attackCurve", signedValues },
        { "decayCurve", signedValues },
        { "releaseCurve", signedValues },
        { "pitchKeyTrack", any },
        { "ampVelTrack", any },
        { "glideTime", any },
        { "delay", small },
        { "start", small },
        { "seqLength", any },
        { "silencingDecay", any },
        { "retriggerInterval", small },
        { "legatoInterval", nonFinite },
        { "output1Volume", nonFinite },
    };

    std::vector<BadNumberCase> cases;

    for (const auto* level : { "sample", "group", "groups" })
        for (const auto& entry : inherited)
            for (const auto* value : entry.values)
            {
                // An attack of an hour (the longest envelope time) is silent in the first block.
                const auto huge = juce::String (value) == "1e30" || juce::String (value) == "99999999999";
                cases.push_back ({ level, entry.attribute, value, !(huge && juce::String (entry.attribute) == "attack") });
            }

    for (const auto* value : large)
        cases.push_back ({ "sample", "volume", value });

    for (const auto& [level, attribute] :
         { std::pair { "group", "volume" }, std::pair { "group", "modVolume" }, std::pair { "group", "groupPan" },
           std::pair { "group", "groupTuning" }, std::pair { "groups", "volume" }, std::pair { "groups", "globalPan" },
           std::pair { "groups", "globalTuning" } })
        for (const auto* value : nonFinite)
            cases.push_back ({ level, attribute, value });

    cases.push_back ({ "sample", "rootNote", "C999999999" });
    cases.push_back ({ "sample", "rootNote", "C-999999999" });
    return cases;
}

std::string nameBadNumberCase (const ::testing::TestParamInfo<BadNumberCase>& caseInfo)
{
    return (juce::String (caseInfo.index) + "_" + caseInfo.param.level + "_" + caseInfo.param.attribute).toStdString();
}

INSTANTIATE_TEST_SUITE_P (Numbers, BadNumberTest, ::testing::ValuesIn (makeBadNumberCases()), nameBadNumberCase);

// The same through an SFZ import: the opcode's value reaches the preset attribute named.
struct BadSfzNumberCase
{
    const char* opcode;
    const char* value;
    const char* attribute;
};

std::ostream& operator<< (std::ostream& stream, const BadSfzNumberCase& c)
{
    return stream << c.opcode << "=" << c.value;
}

class BadSfzNumberTest : public FileManagerRenderTest, public ::testing::WithParamInterface<BadSfzNumberCase>
{
};

TEST_P (BadSfzNumberTest, GivesASoundingNoteAndAMessageNamingTheAttribute)
{
    const auto c = GetParam();
    writeSine (folder.getChildFile ("tone.wav"), 440.0, 0.5f);

    juce::StringPairArray opcodes;
    opcodes.set ("sample", "tone.wav");
    opcodes.set ("lokey", "0");
    opcodes.set ("hikey", "127");
    opcodes.set ("pitch_keycenter", "69");
    opcodes.set ("ampeg_release", "0.01");
    opcodes.set (c.opcode, c.value);

    juce::String region = "<region>";
    for (const auto& key : opcodes.getAllKeys())
        region << " " << key << "=" << opcodes[key];

    const auto sfz = folder.getChildFile ("Numbers.sfz");
    sfz.replaceWithText (region + "\n");
    ASSERT_TRUE (openAndWait (sfz));

    EXPECT_TRUE (aLoadingMessageNames (c.attribute)) << "no loading message names " << c.attribute;

    float peak = 0.0f;
    ASSERT_TRUE (renderNoteAndMeasure (*processor, peak)) << "the output is not finite";
    EXPECT_GT (peak, 0.01f) << "the note is silent";
}

INSTANTIATE_TEST_SUITE_P (
    Numbers, BadSfzNumberTest,
    ::testing::Values (BadSfzNumberCase { "pitch_keycenter", "C999999999", "rootNote" },
                       BadSfzNumberCase { "pitch_keycenter", "nan", "rootNote" }, BadSfzNumberCase { "hikey", "inf", "hiNote" },
                       BadSfzNumberCase { "hivel", "nan", "hiVel" }, BadSfzNumberCase { "amp_veltrack", "nan", "ampVelTrack" },
                       BadSfzNumberCase { "amp_veltrack", "1e39", "ampVelTrack" },
                       BadSfzNumberCase { "ampeg_attack", "inf", "attack" },
                       BadSfzNumberCase { "ampeg_release", "1e30", "release" }, BadSfzNumberCase { "volume", "nan", "volume" },
                       BadSfzNumberCase { "offset", "-1", "start" }),
    qstest::PrintedCaseName());
} // namespace
