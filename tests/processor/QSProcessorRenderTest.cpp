#include "QSAllocationCounter.h"
#include "core/QSFileUtilities.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

/*
    Notes of a generated sine sample, from a preset opened through the library manager, played
    through the processor's whole block path: pitch and level at the outputs, the master limiter on
    loud chords, the outputs placed by the host's bus layout, and host blocks longer than the
    prepared size.
*/
namespace
{
constexpr double rate = 44100.0;

juce::File getSettingsFile()
{
    return getApplicationDataFolder().getChildFile (QSAudioProcessor::settingsFileName);
}

/** The RMS of a centred note of a sine of the amplitude: the instrument's, the group's and the
    sample's equal-power pans at their centres multiply, each giving sqrt (1/2) to either side. */
double centredSineRms (double amplitude)
{
    return amplitude / std::sqrt (2.0) * std::pow (std::sqrt (0.5), 3.0);
}

double decibelsBetween (double a, double b)
{
    return 20.0 * std::log10 (a / b);
}

double rms (const std::vector<float>& x, size_t start, size_t end)
{
    double sum = 0.0;
    for (size_t i = start; i < end; ++i)
        sum += (double) x[i] * x[i];
    return end > start ? std::sqrt (sum / (double) (end - start)) : 0.0;
}

float peak (const std::vector<float>& x, size_t start = 0)
{
    float result = 0.0f;
    for (size_t i = start; i < x.size(); ++i)
        result = juce::jmax (result, std::abs (x[i]));
    return result;
}

/** The allocations and frees one block makes on the calling thread, the audio thread's stand-in. */
std::pair<std::size_t, std::size_t> countBlock (QSAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                juce::MidiBuffer& midi)
{
    const qsalloc::ScopedAllocationCounter counter;
    processor.processBlock (buffer, midi);
    return { counter.getNumAllocations(), counter.getNumFrees() };
}

class ProcessorRenderTest : public ::testing::Test
{
protected:
    ProcessorRenderTest() { getSettingsFile().deleteRecursively(); }

    ~ProcessorRenderTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        processor.reset();
        getSettingsFile().deleteRecursively();
    }

    /** A preset of one sample, "tone.wav" (root note 69), with the given extra attributes. The
        sample plays from memory: rendering offline runs far faster than real time, and a streamed
        read that the streaming threads have not filled yet would play silence. */
    void loadTone (float amplitude, const juce::String& sampleAttributes = {})
    {
        qstest::writeSineFile (folder.getChildFile ("tone.wav"), rate, 2 * (int) rate, 440.0, amplitude, 24);
        const auto file = folder.getChildFile ("Tone.qspreset");
        ASSERT_TRUE (file.replaceWithText ("<QuorelSampler><groups><group attack=\"0\" release=\"0.01\">"
                                           "<sample path=\"tone.wav\" rootNote=\"69\" playbackMode=\"memory\" "
                                           + sampleAttributes + "/></group></groups></QuorelSampler>"));

        auto& manager = processor->fileManager;
        ASSERT_TRUE (manager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);
        ASSERT_TRUE (qstest::pumpUntil (
            [&manager]
            {
                return manager.getLoadingState().status.load() == QSSampleLoadingState::statusComplete
                       && !manager.getLoadingState().isLoading();
            },
            10000));
        ASSERT_EQ (processor->sampler.getNumSounds(), 1);
    }

    void prepare (int blockSize)
    {
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    /** Plays the notes from sample 0 for numSamples in host blocks of blockSize; every host
        channel's samples, then the notes are released and left to fade. */
    std::vector<std::vector<float>> play (std::initializer_list<int> notes, int numSamples, int blockSize, int velocity = 127)
    {
        const auto channels = processor->getTotalNumOutputChannels();
        std::vector<std::vector<float>> out ((size_t) channels);
        juce::AudioBuffer<float> buffer (channels, blockSize);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::MidiBuffer midi;
            if (done == 0)
                for (auto note : notes)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);

            processor->processBlock (buffer, midi);

            for (int channel = 0; channel < channels; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    out[(size_t) channel].push_back (buffer.getSample (channel, i));
        }

        juce::MidiBuffer off;
        for (auto note : notes)
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        for (int done = 0; done < (int) rate; done += blockSize)
        {
            processor->processBlock (buffer, off);
            off.clear();
        }

        return out;
    }

    juce::File folder = qstest::makeScratchFolder ("processorRender");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};
} // namespace

TEST_F (ProcessorRenderTest, ANoteOfASinePlaysAtItsPitchAndLevel)
{
    // -12 dBFS: below the limiter's first stage, so the processor adds nothing to the level.
    loadTone (0.25f);
    prepare (256);

    const auto out = play ({ 81 }, 32768, 256);
    const auto steadyStart = (size_t) 4096;

    const std::vector<float> left (out[0].begin() + (long) steadyStart, out[0].end());
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (left, rate), 880.0, 880.0 * 0.003);

    // Velocity 127 plays at full level: the centred note sounds equally in both channels.
    EXPECT_NEAR (decibelsBetween (rms (out[0], steadyStart, out[0].size()), centredSineRms (0.25)), 0.0, 0.05);
    EXPECT_NEAR (decibelsBetween (rms (out[1], steadyStart, out[1].size()), centredSineRms (0.25)), 0.0, 0.05);
    EXPECT_NEAR (peak (out[0], steadyStart), 0.25f * std::pow (std::sqrt (0.5f), 3.0f), 0.002f);
}

TEST_F (ProcessorRenderTest, ALoudChordIsHeldUnderFullScaleAndTheMeterFollows)
{
    loadTone (0.9f);
    prepare (256);

    const auto channels = processor->getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, 256);
    float outputPeak = 0.0f;

    for (int block = 0; block < 100; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            for (int note : { 57, 61, 64, 69, 73, 76 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);

        processor->processBlock (buffer, midi);

        const auto left = buffer.getMagnitude (0, 0, 256);
        const auto right = buffer.getMagnitude (1, 0, 256);
        ASSERT_LE (left, 1.0f) << "block " << block;
        ASSERT_LE (right, 1.0f) << "block " << block;
        outputPeak = juce::jmax (outputPeak, left);

        EXPECT_FLOAT_EQ (processor->engineStatistics.leftLevel.load(), left);
        EXPECT_FLOAT_EQ (processor->engineStatistics.rightLevel.load(), right);
    }

    EXPECT_GT (outputPeak, 0.3f) << "limited, not silenced";
}

//==============================================================================
namespace
{
// Channel sets by the function that makes them: gtest keeps its parameters until after JUCE's
// leak checks have run, so they hold no JUCE objects.
using ChannelSetMaker = juce::AudioChannelSet (*)();

struct LayoutCase
{
    const char* name;
    ChannelSetMaker main;
    std::vector<ChannelSetMaker> aux; // aux outputs 1, 2, ...; the rest disabled
    const char* target;
    std::vector<int> soundingChannels; // host channels that carry the note; all others silent
};

std::ostream& operator<< (std::ostream& out, const LayoutCase& c)
{
    return out << c.name;
}

class OutputLayoutTest : public ProcessorRenderTest, public ::testing::WithParamInterface<LayoutCase>
{
};
} // namespace

TEST_P (OutputLayoutTest, EachOutputReachesItsOwnHostChannels)
{
    const auto& c = GetParam();

    auto layout = processor->getBusesLayout();
    layout.outputBuses.getReference (0) = c.main();
    for (size_t i = 0; i < c.aux.size(); ++i)
        layout.outputBuses.getReference ((int) i + 1) = c.aux[i]();
    ASSERT_TRUE (processor->setBusesLayout (layout));

    loadTone (0.25f, juce::String ("output1Target=\"") + c.target + "\"");
    prepare (256);

    const auto out = play ({ 69 }, 8192, 256);
    const auto expectedRms = centredSineRms (0.25);

    for (int channel = 0; channel < (int) out.size(); ++channel)
    {
        const auto level = rms (out[(size_t) channel], 2048, out[(size_t) channel].size());
        const auto sounding =
            std::find (c.soundingChannels.begin(), c.soundingChannels.end(), channel) != c.soundingChannels.end();

        if (sounding)
            EXPECT_NEAR (decibelsBetween (level, expectedRms), 0.0, 0.05) << "channel " << channel;
        else
            EXPECT_EQ (level, 0.0) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, OutputLayoutTest,
    ::testing::Values (
        LayoutCase { "stereoMain", juce::AudioChannelSet::stereo, {}, "MAIN_OUTPUT", { 0, 1 } },
        LayoutCase { "secondAuxAfterADisabledFirst",
                     juce::AudioChannelSet::stereo,
                     { juce::AudioChannelSet::disabled, juce::AudioChannelSet::stereo },
                     "AUX_STEREO_OUTPUT_2",
                     { 2, 3 } },
        LayoutCase { "firstAuxIsNotShiftedIntoASecond",
                     juce::AudioChannelSet::stereo,
                     { juce::AudioChannelSet::disabled, juce::AudioChannelSet::stereo },
                     "AUX_STEREO_OUTPUT_1",
                     {} },
        LayoutCase { "monoMain", juce::AudioChannelSet::mono, { juce::AudioChannelSet::stereo }, "MAIN_OUTPUT", { 0 } },
        LayoutCase { "auxAfterAMonoMain",
                     juce::AudioChannelSet::mono,
                     { juce::AudioChannelSet::stereo },
                     "AUX_STEREO_OUTPUT_1",
                     { 1, 2 } },
        LayoutCase { "monoAux", juce::AudioChannelSet::stereo, { juce::AudioChannelSet::mono }, "AUX_STEREO_OUTPUT_1", { 2 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ProcessorRenderTest, AMonoMainOutputCarriesTheMeanOfThePair)
{
    loadTone (0.25f);
    prepare (256);
    const auto stereo = play ({ 69 }, 8192, 256);

    auto layout = processor->getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor->setBusesLayout (layout));
    prepare (256);
    const auto mono = play ({ 69 }, 8192, 256);

    ASSERT_EQ (mono.size(), 1u);
    const auto stereoRms = rms (stereo[0], 2048, stereo[0].size());
    const auto monoRms = rms (mono[0], 2048, mono[0].size());
    EXPECT_NEAR (decibelsBetween (monoRms, stereoRms), 0.0, 0.05);
}

TEST_F (ProcessorRenderTest, HostBlocksLongerThanPreparedPlayTheSameNote)
{
    loadTone (0.25f);

    prepare (1000);
    const auto reference = play ({ 76 }, 16000, 1000);

    prepare (64);
    const auto pieces = play ({ 76 }, 16000, 1000);

    const std::vector<float> referenceTail (reference[0].begin() + 4000, reference[0].end());
    const std::vector<float> piecesTail (pieces[0].begin() + 4000, pieces[0].end());
    const auto expected = 440.0 * std::pow (2.0, 7.0 / 12.0);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (referenceTail, rate), expected, expected * 0.003);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (piecesTail, rate), expected, expected * 0.003);

    const auto referenceRms = rms (reference[0], 4000, reference[0].size());
    const auto piecesRms = rms (pieces[0], 4000, pieces[0].size());
    EXPECT_NEAR (decibelsBetween (piecesRms, referenceRms), 0.0, 0.1);
    EXPECT_NEAR (decibelsBetween (referenceRms, centredSineRms (0.25)), 0.0, 0.05);
}

TEST_F (ProcessorRenderTest, AfterNotesHaveEndedBlocksAllocateNothing)
{
    loadTone (0.25f);
    prepare (256);
    play ({ 60, 64, 67 }, 8192, 256);

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::Random random (4);

    for (int block = 0; block < 100; ++block)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (256));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), random.nextInt (256));

        const auto [allocations, frees] = countBlock (*processor, buffer, midi);
        ASSERT_EQ (allocations, 0u) << "block " << block;
        ASSERT_EQ (frees, 0u) << "block " << block;
        ASSERT_EQ (buffer.getMagnitude (0, 0, 256), 0.0f) << "every note has ended";
    }
}

namespace
{
/** A note's frequency, bent by semitones, from the 440 Hz tone at root 69. */
double noteFrequency (int note, double semitones = 0.0)
{
    return 440.0 * std::pow (2.0, (note - 69 + semitones) / 12.0);
}

/** The pitch wheel position that bends by semitones over a range. */
int bendPosition (double semitones, int range)
{
    return juce::jlimit (0, 16383, 8192 + juce::roundToInt (8191.0 * semitones / range));
}
} // namespace

// A live set's whole repertoire, in MPE zone mode (a note per member channel, per-note bend,
// pressure and timbre, the zone's pedal and master bend) and in legacy mode (notes sharing
// channel 1, its bend and pressure): chords held and released, more notes than voices so that
// voices are stolen, keys struck again while held, notes held by the pedal. After the processor
// is prepared, the audio thread allocates and frees nothing, in any block.
TEST_F (ProcessorRenderTest, MpeAndLegacyPlayingAllocateNothingOnTheAudioThread)
{
    loadTone (0.05f);

    for (const auto mpe : { true, false })
    {
        SCOPED_TRACE (mpe ? "MPE zone" : "legacy mode");
        processor->setMpeEnabled (mpe);
        prepare (256);

        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        juce::Random random (mpe ? 11 : 12);
        const auto channelOf = [mpe] (int voice) { return mpe ? 2 + voice % 15 : 1; };
        const auto masterChannel = 1;
        double peakLevel = 0.0;

        for (int block = 0; block < 600; ++block)
        {
            midi.clear();
            const auto phase = block % 60;

            if (phase == 0)
                // A chord of 20 notes on 15 voices: the last five steal.
                for (int voice = 0; voice < 20; ++voice)
                    midi.addEvent (juce::MidiMessage::noteOn (channelOf (voice), 40 + voice * 2, (juce::uint8) 100), voice);
            else if (phase == 10)
                midi.addEvent (juce::MidiMessage::controllerEvent (masterChannel, 64, 127), 3);
            else if (phase == 20)
                // Half the chord let go under the pedal, one key struck again while it still sounds.
                for (int voice = 10; voice < 20; ++voice)
                    midi.addEvent (juce::MidiMessage::noteOff (channelOf (voice), 40 + voice * 2, (juce::uint8) 60), voice);
            else if (phase == 25)
                midi.addEvent (juce::MidiMessage::noteOn (channelOf (12), 40 + 12 * 2, (juce::uint8) 90), 7);
            else if (phase == 40)
                midi.addEvent (juce::MidiMessage::controllerEvent (masterChannel, 64, 0), 5);
            else if (phase == 50)
                for (int voice = 0; voice < 20; ++voice)
                    midi.addEvent (juce::MidiMessage::noteOff (channelOf (voice), 40 + voice * 2, (juce::uint8) 60), voice);

            // Gestures in every block: a bend, pressure and timbre on a note's channel, and now and
            // then the master channel's bend.
            const auto channel = channelOf (random.nextInt (20));
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, random.nextInt (16384)), 30 + random.nextInt (200));
            midi.addEvent (juce::MidiMessage::channelPressureChange (channel, random.nextInt (128)), 30 + random.nextInt (200));
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, 74, random.nextInt (128)), 30 + random.nextInt (200));
            midi.addEvent (juce::MidiMessage::aftertouchChange (channel, 40 + 2 * random.nextInt (20), random.nextInt (128)),
                           240);
            if (block % 7 == 0)
                midi.addEvent (juce::MidiMessage::pitchWheel (masterChannel, random.nextInt (16384)), 250);

            const auto [allocations, frees] = countBlock (*processor, buffer, midi);
            ASSERT_EQ (allocations, 0u) << "block " << block;
            ASSERT_EQ (frees, 0u) << "block " << block;
            peakLevel = juce::jmax (peakLevel, (double) buffer.getMagnitude (0, 0, 256));
        }

        EXPECT_GT (peakLevel, 0.01) << "the notes sounded";
    }
}

// In MPE mode a member channel's bend moves its own note only, a master channel's bend moves every
// note of the zone; in legacy mode a channel's bend moves all the notes it plays.
TEST_F (ProcessorRenderTest, PitchBendMovesTheNotesItsChannelPlays)
{
    loadTone (0.5f);
    constexpr int range = 12;

    struct Case
    {
        const char* name;
        bool mpe;
        int lowChannel, highChannel, bentChannel;
        double lowBend, highBend; // semitones each note should sound bent by
    };

    for (const auto& c :
         { Case { "per-note bend", true, 2, 3, 2, 7.0, 0.0 }, Case { "the other note's bend", true, 2, 3, 3, 0.0, 7.0 },
           Case { "the zone's master bend", true, 2, 3, 1, 7.0, 7.0 }, Case { "legacy mode", false, 1, 1, 1, 7.0, 7.0 } })
    {
        SCOPED_TRACE (c.name);
        processor->setNotePitchBendRange (range);
        processor->setMasterPitchBendRange (range);
        processor->setMpeEnabled (c.mpe);
        prepare (256);

        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        std::vector<float> out;
        constexpr int low = 45, high = 69;

        for (int block = 0; block < 80; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (c.lowChannel, low, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOn (c.highChannel, high, (juce::uint8) 100), 0);
            }
            if (block == 10)
                midi.addEvent (juce::MidiMessage::pitchWheel (c.bentChannel, bendPosition (7.0, range)), 0);
            if (block == 79)
            {
                midi.addEvent (juce::MidiMessage::noteOff (c.lowChannel, low), 255);
                midi.addEvent (juce::MidiMessage::noteOff (c.highChannel, high), 255);
                midi.addEvent (juce::MidiMessage::pitchWheel (c.bentChannel, 8192), 255);
            }

            processor->processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                out.push_back (buffer.getSample (0, i));
        }

        for (int block = 0; block < 40; ++block)
        {
            juce::MidiBuffer none;
            processor->processBlock (buffer, none);
        }

        // Well after the bend: each note at its bent pitch, none left at a pitch it left.
        const size_t start = 30 * 256, length = 40 * 256;
        const auto magnitude = [&] (double frequency) { return qsmeasure::toneMagnitude (out, start, length, frequency, rate); };
        const auto lowNow = magnitude (noteFrequency (low, c.lowBend));
        const auto highNow = magnitude (noteFrequency (high, c.highBend));
        EXPECT_GT (lowNow, 0.005);
        EXPECT_GT (highNow, 0.005);
        EXPECT_NEAR (decibelsBetween (lowNow, highNow), 0.0, 3.0) << "both notes at their level";

        if (c.lowBend != 0.0)
        {
            EXPECT_LT (magnitude (noteFrequency (low)), lowNow * 0.05) << "the low note moved";
        }
        if (c.highBend != 0.0)
        {
            EXPECT_LT (magnitude (noteFrequency (high)), highNow * 0.05) << "the high note moved";
        }
    }
}
