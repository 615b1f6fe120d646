#include "core/QSIdentifiers.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

/*
    The preset's MIDI bindings as a player meets them: the preset is opened through the library
    manager and MIDI goes in through the processor's block, offline, as in a host's bounce.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

class ProcessorBindingsTest : public ::testing::Test
{
protected:
    ProcessorBindingsTest()
    {
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);
    }

    ~ProcessorBindingsTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Writes the samples (name, frequency), then opens the preset text and waits for its load. */
    void open (const juce::String& presetText, const std::vector<std::pair<juce::String, double>>& samples)
    {
        for (const auto& [name, frequency] : samples)
            ASSERT_TRUE (importtest::writeSineWav (folder.getChildFile (name), rate, (int) rate, frequency));

        const auto file = folder.getChildFile ("Bindings.qspreset");
        ASSERT_TRUE (file.replaceWithText (presetText));
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
    }

    std::vector<float> render (const std::vector<juce::MidiBuffer>& midi, int numBlocks)
    {
        return qstest::renderBlocks (*processor, midi, numBlocks, blockSize);
    }

    static juce::MidiBuffer events (std::initializer_list<std::pair<juce::MidiMessage, int>> list)
    {
        return qstest::makeMidi (list);
    }

    /** Plays the note for numBlocks blocks, then releases it and lets it die away. */
    std::vector<float> playNote (int note, int numBlocks)
    {
        const auto out = render ({ events ({ { juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0 } }) }, numBlocks);
        render ({ events ({ { juce::MidiMessage::noteOff (1, note), 0 } }) }, (int) rate / blockSize);
        return out;
    }

    juce::File folder = qstest::makeScratchFolder ("bindings");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

//==============================================================================
// Controller bindings: the controller passes the block, the binding writes the preset on the
// message thread, and the notes played after that follow it.

juce::String controllerPreset (const juce::String& midi)
{
    return R"(<QuorelSampler><groups><group attack="0" release="0.01">
        <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
        <midi>)"
           + midi + "</midi></QuorelSampler>";
}

/** A binding of the instrument volume, the controller's 0..127 mapped linearly to 0..top. */
juce::String volumeBinding (double top)
{
    return R"(<binding level="instrument" type="amp" parameter="AMP_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax=")"
           + juce::String (top) + "\"/>";
}

struct ControllerCase
{
    const char* name;
    juce::String midi;
    int controller, value;
    double expectedGain; // of the instrument, after the controller
    std::function<void (QSInstrument&)> edit = {}; // made after the load, before the controller
};

std::ostream& operator<< (std::ostream& stream, const ControllerCase& c)
{
    return stream << c.name;
}

class ControllerBindingTest : public ProcessorBindingsTest, public ::testing::WithParamInterface<ControllerCase>
{
};

TEST_P (ControllerBindingTest, ControllerBeforeTheNoteSetsItsLevel)
{
    const auto& c = GetParam();
    open (controllerPreset (c.midi), { { "tone.wav", 440.0 } });

    const auto reference = qsmeasure::rms (playNote (69, 16), 1024, 2048);
    ASSERT_GT (reference, 0.05);

    if (c.edit)
        c.edit (processor->instrument);

    render ({ events ({ { juce::MidiMessage::controllerEvent (1, c.controller, c.value), 17 } }) }, 1);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs (processor->instrument.getVolume() - c.expectedGain) < 1.0e-3; }))
        << "the controller's binding never ran; volume " << processor->instrument.getVolume();

    const auto level = qsmeasure::rms (playNote (69, 16), 1024, 2048);
    EXPECT_NEAR (level, reference * c.expectedGain, reference * 0.02);
}

INSTANTIATE_TEST_SUITE_P (
    Controllers, ControllerBindingTest,
    ::testing::Values (
        ControllerCase { "Cc7AtZeroSilences", "<cc number=\"7\">" + volumeBinding (1.0) + "</cc>", 7, 0, 0.0 },
        ControllerCase { "HalfWayHalves", "<cc number=\"7\">" + volumeBinding (1.0) + "</cc>", 7, 64, 64.0 / 127.0 },
        ControllerCase { "FullScaleGivesTheTop", "<cc number=\"1\">" + volumeBinding (0.5) + "</cc>", 1, 127, 0.5 },
        ControllerCase { "SecondCcElementOfANumberWins",
                         "<cc number=\"11\">" + volumeBinding (0.25) + "</cc><cc number=\"11\">" + volumeBinding (0.5) + "</cc>",
                         11, 127, 0.5 },
        ControllerCase { "BindingAddedAfterTheLoadIsFollowed", "<cc number=\"9\"/>", 9, 127, 0.5,
                         [] (QSInstrument& instrument) {
                             instrument.getMidiTree().getChild (0).appendChild (juce::ValueTree::fromXml (volumeBinding (0.5)),
                                                                                nullptr);
                         } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A controller's bindings are heard from the block the controller arrives in, before a note in
// that block or during a held one, live and offline, however late the message thread makes the
// tree writes (a bounce's render thread may never let it run between blocks).

struct InBlockControllerCase
{
    const char* name;
    bool offline;
    int controllerBlock; // 0: in the note's block, before the note
    int value;
    double expectedGain; // of the instrument, from the block after the controller's on
};

std::ostream& operator<< (std::ostream& stream, const InBlockControllerCase& c)
{
    return stream << c.name;
}

class ControllerInItsBlockTest : public ProcessorBindingsTest, public ::testing::WithParamInterface<InBlockControllerCase>
{
protected:
    static constexpr int numBlocks = 24;

    void SetUp() override
    {
        processor->setNonRealtime (GetParam().offline);

        // From memory, so that a live render on a loaded machine never waits for the disk.
        open (R"(<QuorelSampler><groups><group attack="0" release="0.01">
              <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69" playbackMode="memory"/></group></groups>
              <midi><cc number="7">)"
                  + volumeBinding (1.0) + "</cc></midi></QuorelSampler>",
              { { "tone.wav", 440.0 } });
    }

    /** Note 69 from sample 40 of the first block, and CC7 at sample 10 of its block (100 of a
        later one) unless withController is false; the message thread makes the queued tree
        writes after every drainEvery blocks (0: never while rendering). Then the note is
        released, the controller goes back to full scale and every write is made. */
    std::vector<float> play (bool withController, int drainEvery)
    {
        const auto& c = GetParam();
        std::vector<float> out;

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            if (withController && b == c.controllerBlock)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, c.value), b == 0 ? 10 : 100);
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 40);

            const auto piece = render ({ midi }, 1);
            out.insert (out.end(), piece.begin(), piece.end());

            if (drainEvery > 0 && (b + 1) % drainEvery == 0)
                processor->instrument.applyQueuedBindings();
        }

        render ({ events ({ { juce::MidiMessage::noteOff (1, 69), 0 }, { juce::MidiMessage::controllerEvent (1, 7, 127), 1 } }) },
                (int) rate / blockSize);
        processor->instrument.applyQueuedBindings();
        render ({}, 2);
        return out;
    }

    /** The RMS of blocks first .. last - 1. */
    static double level (const std::vector<float>& out, int first, int last)
    {
        return qsmeasure::rms (out, (size_t) (first * blockSize), (size_t) ((last - first) * blockSize));
    }
};

TEST_P (ControllerInItsBlockTest, TheNoteFollowsTheControllerFromItsBlockOn)
{
    const auto& c = GetParam();
    const auto reference = play (false, 0);
    const auto out = play (true, 0);
    const auto after = c.controllerBlock + 1;

    ASSERT_GT (level (reference, 1, numBlocks), 0.05);

    if (c.controllerBlock > 1)
    {
        EXPECT_NEAR (level (out, 1, c.controllerBlock), level (reference, 1, c.controllerBlock), 1.0e-6)
            << "the note before the controller";
    }

    EXPECT_NEAR (level (out, after, numBlocks), level (reference, after, numBlocks) * c.expectedGain,
                 level (reference, after, numBlocks) * 0.01 + 1.0e-6)
        << "the note from the block after the controller's on";

    // The same render with the message thread at the tree writes after every block and now and
    // then: the same samples.
    for (const auto drainEvery : { 1, 5 })
        EXPECT_EQ (play (true, drainEvery), out) << "draining every " << drainEvery << " blocks";
}

INSTANTIATE_TEST_SUITE_P (Controllers, ControllerInItsBlockTest,
                          ::testing::Values (InBlockControllerCase { "BeforeTheNoteSilencesItOffline", true, 0, 0, 0.0 },
                                             InBlockControllerCase { "BeforeTheNoteSilencesItLive", false, 0, 0, 0.0 },
                                             InBlockControllerCase { "MidNoteSilencesItOffline", true, 8, 0, 0.0 },
                                             InBlockControllerCase { "MidNoteSilencesItLive", false, 8, 0, 0.0 },
                                             InBlockControllerCase { "MidNoteHalfWayHalvesIt", true, 8, 64, 64.0 / 127.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Note bindings: what a key's bindings change is heard from the block in which the key arrives,
// however late the message thread writes it into the preset.

const juce::String keySwitchPreset = R"(<QuorelSampler>
  <groups>
    <group attack="0" release="0.005"><sample path="low.wav" loNote="36" hiNote="127" rootNote="69"/></group>
    <group attack="0" release="0.005" enabled="0"><sample path="high.wav" loNote="36" hiNote="127" rootNote="69"/></group>
  </groups>
  <midi>
    <note note="24" swallowNotes="true" eventType="note_on">
      <binding level="group" type="general" parameter="ENABLED" groupIndex="0" translation="fixed_value" translationValue="1"/>
      <binding level="group" type="general" parameter="ENABLED" groupIndex="1" translation="fixed_value" translationValue="0"/>
    </note>
    <note note="25" swallowNotes="true" eventType="note_on">
      <binding level="group" type="general" parameter="ENABLED" groupIndex="0" translation="fixed_value" translationValue="0"/>
      <binding level="group" type="general" parameter="ENABLED" groupIndex="1" translation="fixed_value" translationValue="1"/>
    </note>
    <note note="30" swallowNotes="true" eventType="note_on">
      <binding level="instrument" type="amp" parameter="AMP_VOLUME"/>
    </note>
  </midi>
</QuorelSampler>)";

constexpr double lowFrequency = 440.0, highFrequency = 660.0;

class NoteBindingTest : public ProcessorBindingsTest
{
public:
    struct Step
    {
        int key, keyVelocity; // the binding's key
        int noteDelayBlocks; // 0: the note follows the key in its block
    };

protected:
    void SetUp() override { open (keySwitchPreset, { { "low.wav", lowFrequency }, { "high.wav", highFrequency } }); }

    static constexpr int blocksPerNote = 12;

    /** Each step: the key, then note 69 (in the key's block or later), held for blocksPerNote
        blocks, released and left to end. The message thread gets to the tree writes every
        drainEvery blocks (0: never while rendering). Returns the held part of every note. */
    std::vector<std::vector<float>> play (const std::vector<Step>& steps, int drainEvery)
    {
        std::vector<std::vector<float>> notes;
        int block = 0;

        const auto renderBlocks = [&] (std::vector<juce::MidiBuffer> midi, int numBlocks)
        {
            std::vector<float> out;

            for (int b = 0; b < numBlocks; ++b)
            {
                const auto piece = render ({ b < (int) midi.size() ? midi[(size_t) b] : juce::MidiBuffer() }, 1);
                out.insert (out.end(), piece.begin(), piece.end());

                if (drainEvery > 0 && ++block % drainEvery == 0)
                    processor->instrument.applyQueuedBindings();
            }

            return out;
        };

        for (const auto& step : steps)
        {
            std::vector<juce::MidiBuffer> midi ((size_t) step.noteDelayBlocks + 1);
            midi.front().addEvent (juce::MidiMessage::noteOn (1, step.key, (juce::uint8) step.keyVelocity), 3);
            midi.front().addEvent (juce::MidiMessage::noteOff (1, step.key), 5);
            midi.back().addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), step.noteDelayBlocks == 0 ? 40 : 0);

            if (step.noteDelayBlocks > 0)
                renderBlocks ({ midi.begin(), midi.end() - 1 }, step.noteDelayBlocks);

            notes.push_back (renderBlocks ({ midi.back() }, blocksPerNote));
            renderBlocks ({ events ({ { juce::MidiMessage::noteOff (1, 69), 0 } }) }, 6);
        }

        processor->instrument.applyQueuedBindings();
        return notes;
    }

    /** The held note from its second block on, so the attack and a switch in its block are past. */
    static std::vector<float> steady (const std::vector<float>& note) { return { note.begin() + blockSize, note.end() }; }
};

const std::vector<NoteBindingTest::Step> keySwitchSteps {
    { 25, 100, 0 }, { 24, 100, 0 }, { 25, 100, 1 }, { 25, 100, 0 },
    { 24, 100, 1 }, { 24, 100, 0 }, { 25, 100, 0 }, { 24, 100, 2 },
};

TEST_F (NoteBindingTest, KeySwitchSelectsTheGroupFromItsOwnBlockOn)
{
    const auto notes = play (keySwitchSteps, 0);

    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto expected = keySwitchSteps[i].key == 25 ? highFrequency : lowFrequency;
        const auto out = steady (notes[i]);
        ASSERT_GT (qsmeasure::rms (out, 0, out.size()), 0.05) << "note " << i << " is silent";
        EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (out, rate), expected, expected * 0.01) << "note " << i;

        // Only the chosen group sounds: the other's tone is absent.
        const auto other = keySwitchSteps[i].key == 25 ? lowFrequency : highFrequency;
        EXPECT_LT (qsmeasure::toneMagnitude (out, 0, out.size(), other, rate),
                   0.05 * qsmeasure::toneMagnitude (out, 0, out.size(), expected, rate))
            << "note " << i;
    }
}

TEST_F (NoteBindingTest, BounceIsTheSameWheneverTheTreeWritesLand)
{
    // The same render with the message thread reaching the writes never, after every block and
    // now and then: the output is identical to the sample.
    const auto reference = play (keySwitchSteps, 0);

    for (const auto drainEvery : { 1, 3, 7, 0 })
        EXPECT_EQ (play (keySwitchSteps, drainEvery), reference) << "draining every " << drainEvery << " blocks";

    // The tree has the last switch once the writes are made.
    EXPECT_EQ ((bool) processor->instrument.getGroupsTree().getChild (0)[QSIdentifiers::enabled], true);
    EXPECT_EQ ((bool) processor->instrument.getGroupsTree().getChild (1)[QSIdentifiers::enabled], false);
}

TEST_F (NoteBindingTest, KeyVelocitySetsTheInstrumentLevelFromItsBlock)
{
    const auto loud = play ({ { 30, 127, 0 } }, 0);
    const auto quiet = play ({ { 30, 32, 0 }, { 30, 64, 1 } }, 0);
    const auto level = [] (const std::vector<float>& note) { return qsmeasure::rms (steady (note), 0, steady (note).size()); };

    ASSERT_GT (level (loud[0]), 0.05);
    EXPECT_NEAR (level (quiet[0]) / level (loud[0]), 32.0 / 127.0, 0.01);
    EXPECT_NEAR (level (quiet[1]) / level (loud[0]), 64.0 / 127.0, 0.01);
}
} // namespace

//==============================================================================
// A sequence that a key starts: its first step sounds on the key's own sample, whatever the block
// size, in real time and offline alike, even with the message thread at the tree after every block.

namespace
{
// The second sequence plays steps 0 and 2; at 120 beats per minute and rate 5 a step lasts 4410
// samples. The click it plays sounds for 32 samples.
const juce::String keySequencePreset = R"(<QuorelSampler>
  <groups><group attack="0" release="0.001"><sample path="click.wav" loNote="48" hiNote="72" rootNote="60"/></group></groups>
  <midi>
    <note note="36" swallowNotes="true">
      <binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="1"/>
    </note>
  </midi>
  <noteSequences>
    <sequence name="other" rate="1" length="4"><note position="1" note="48" length="1"/></sequence>
    <sequence name="steps" rate="5" length="8">
      <note position="0" note="60" length="1"/><note position="2" note="60" length="1"/>
    </sequence>
  </noteSequences>
</QuorelSampler>)";

constexpr int samplesPerStep = 4410;

struct SequenceStartCase
{
    int blockSize;
    bool offline;
};

std::ostream& operator<< (std::ostream& stream, const SequenceStartCase& c)
{
    return stream << c.blockSize << (c.offline ? " offline" : " real time");
}

class KeySequenceTest : public ProcessorBindingsTest, public ::testing::WithParamInterface<SequenceStartCase>
{
protected:
    void SetUp() override
    {
        processor->setNonRealtime (GetParam().offline);
        processor->prepareToPlay (rate, GetParam().blockSize);

        juce::AudioBuffer<float> click (1, 2048);
        click.clear();
        for (int i = 0; i < 32; ++i)
            click.setSample (0, i, 0.5f);

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("click.wav")), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (click, 0, click.getNumSamples()));
        writer.reset();

        open (keySequencePreset, {});
    }

    /** Renders numSamples in blocks of the case's size, each event at its sample from the start;
        the message thread gets to the queued tree writes after every block. The left channel. */
    std::vector<float> renderEvents (const std::vector<std::pair<juce::MidiMessage, int>>& list, int numSamples)
    {
        const auto size = GetParam().blockSize;
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), size);

        for (int start = 0; start < numSamples; start += size)
        {
            const auto length = juce::jmin (size, numSamples - start);
            buffer.setSize (buffer.getNumChannels(), length, false, false, true);
            buffer.clear();

            juce::MidiBuffer midi;
            for (const auto& [message, position] : list)
                if (position >= start && position < start + length)
                    midi.addEvent (message, position - start);

            processor->processBlock (buffer, midi);
            processor->instrument.applyQueuedBindings();

            for (int i = 0; i < length; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        return left;
    }

    /** The samples at which a click begins after at least 256 silent samples. The attack's curve
        starts from zero, so any sound counts. */
    static std::vector<int> onsets (const std::vector<float>& x)
    {
        std::vector<int> found;
        int silent = 256;

        for (size_t i = 0; i < x.size(); ++i)
        {
            if (std::abs (x[i]) > 1.0e-6f)
            {
                if (silent >= 256)
                    found.push_back ((int) i);

                silent = 0;
            }
            else
            {
                ++silent;
            }
        }

        return found;
    }
};

TEST_P (KeySequenceTest, StartsOnTheKeysSample)
{
    // The note played directly gives the engine's own delay from a note-on to its sound.
    constexpr int direct = 1000, key = 5037;
    const auto out = renderEvents ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), direct },
                                     { juce::MidiMessage::noteOff (1, 60), direct + 500 },
                                     { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), key } },
                                   key + 3 * samplesPerStep);

    const auto found = onsets (out);
    ASSERT_FALSE (found.empty()) << "nothing sounds";
    const auto latency = found.front() - direct;
    ASSERT_TRUE (latency >= 0 && latency < 2) << latency;

    const std::vector<int> expected { direct + latency, key + latency, key + 2 * samplesPerStep + latency };
    EXPECT_EQ (found, expected) << "the sequence's steps are at the key's sample and two steps later";
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, KeySequenceTest,
                          ::testing::Values (SequenceStartCase { 1, true }, SequenceStartCase { 64, true },
                                             SequenceStartCase { 441, true }, SequenceStartCase { 512, true },
                                             SequenceStartCase { 4096, true }, SequenceStartCase { 64, false },
                                             SequenceStartCase { 512, false }),
                          [] (const auto& info)
                          { return std::to_string (info.param.blockSize) + (info.param.offline ? "Offline" : "RealTime"); });
} // namespace
