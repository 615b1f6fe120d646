/*
 * Drives a complete processor from three sides, host parameters, the preset tree and MIDI in
 * rendered blocks, and checks that the other sides follow. The fixture prepares the processor and
 * writes the sine; open() then writes a preset, loads it and waits until its samples are ready,
 * and has to run before a test uses the knobs. A tree change reaches its parameter within the
 * call, whereas host moves and bindings met in a block are queued and written to the tree later by
 * on-demand timers on the message thread. The test's own thread plays the message thread, so such
 * results appear only while it pumps messages. Parameterised fixtures derived from the base one
 * cover layouts, ranges, volume texts, swallowed notes and waking from idle.
 */
#include "QSAllocationCounter.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

/*
    The host parameters, MIDI learn and the note bindings as a host and a player meet them: a preset
    with a generated sine is opened through the library manager, the host reads and moves the
    parameters (from its own threads too), controllers and keys arrive in the processor's blocks,
    and the results are read in the preset tree and in the rendered audio.
*/
namespace
{
using namespace QSIdentifiers;

// Used for the sine file, the processor and the frequency measurement alike, so a note at the root
// key plays the file at its own pitch.
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

/** The first tab of the standard fixture: a rectangle (not bound), the knob "Level" that sets the
    group's volume, an unnamed integer knob 1..8 and an xy pad. */
const juce::String standardTab = R"(<tab>
    <rectangle x="0" y="0" width="20" height="20"/>
    <labeled-knob label="Level" minValue="0" maxValue="1" value="1">
      <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="linear"
               translationOutputMin="0" translationOutputMax="1"/>
    </labeled-knob>
    <labeled-knob valueType="integer" minValue="1" maxValue="8" value="3"/>
    <xyPad parameterName="Filter" xValue="0.25" yValue="0.75"/>
  </tab>)";

/** A note mapping over C3..C4 that sets the integer knob to 5, and controller 11 bound to Level. */
juce::String standardMidi (bool swallowNotes)
{
    // The position counts all children of the tab, with the rectangle at 0: position 1 is the
    // Level knob and 2 the integer knob. Keys 60 and 62 lie within C3-C4, while 81 and 90 lie
    // above it.
    return juce::String (R"(<note note="C3-C4" eventType="note_on" swallowNotes=")") + (swallowNotes ? "true" : "false") + R"(">
      <binding level="ui" type="control" parameter="VALUE" position="2" translation="fixed_value" translationValue="5"/>
    </note>
    <cc number="11">
      <binding level="ui" type="control" parameter="VALUE" position="1" translation="linear" translationOutputMin="0"
               translationOutputMax="1"/>
    </cc>)";
}

juce::String makePreset (const juce::String& ui, const juce::String& groupsAttributes = {},
                         const juce::String& midi = standardMidi (true))
{
    // Root note 69 matches the 440 Hz of the file, so key 69 plays it unchanged. The short release
    // lets a note die away within a few blocks, and groupsAttributes lands inside the opening
    // groups tag.
    return "<QuorelSampler>" + ui + "<groups " + groupsAttributes
           + R"(><group attack="0" release="0.005"><sample path="sine.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
           <midi>)"
           + midi + "</midi></QuorelSampler>";
}

/** Records what a host learns from the processor's change notifications. */
class HostListener : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { }

    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        // Other kinds of change are ignored, so the counter stands for announcements that names or
        // ranges are new.
        if (!details.parameterInfoChanged)
            return;

        ++parameterInfoChanges;
        // The names are read inside the callback, as a host may do, and replace those of the
        // previous call. A processor that announced first and renamed afterwards would leave old
        // names here.
        namesSeen.clear();

        for (auto* parameter : processor->getParameters())
            namesSeen.add (parameter->getName (128));
    }

    int parameterInfoChanges = 0;
    juce::StringArray namesSeen;
};

class HostParametersTest : public ::testing::Test
{
protected:
    // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
    // hence EXPECT for the file. The sine lasts two seconds, much longer than the notes the tests
    // play.
    HostParametersTest()
    {
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (importtest::writeSineWav (folder.getChildFile ("sine.wav"), rate, 2 * (int) rate, 440.0));
    }

    ~HostParametersTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Opens the preset and waits for its samples. */
    void open (const juce::String& presetText)
    {
        // The same file is overwritten on each call, so a second open() in one test loads from the
        // same path. A failed ASSERT returns from this function but not from the test that called
        // it.
        const auto file = folder.getChildFile ("Host.qspreset");
        ASSERT_TRUE (file.replaceWithText (presetText));
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
        // The loading state can be complete before messages posted near the end of the load have
        // run; this short spell lets them through.
        qstest::pumpFor (50);
    }

    // Index 0 is the main volume and 1 the main tuning; the controls of the first tab start at 2.
    // With the standard tab, 2 is Level, 3 the integer knob, and 4 and 5 are the x and y of the
    // pad.
    QSAudioParameterFloat& parameter (int index)
    {
        auto* p = dynamic_cast<QSAudioParameterFloat*> (processor->getParameters()[index]);
        EXPECT_NE (p, nullptr);
        return *p;
    }

    // These look the tree up on each call instead of keeping it, because a load replaces the tree
    // and an older handle would still refer to the previous preset.
    juce::ValueTree tab() const { return processor->instrument.getUiTree().getChildWithName (QSIdentifiers::tab); }
    // Child 0 is the rectangle, which takes a position in the tab but no host parameter.
    juce::ValueTree levelKnob() const { return tab().getChild (1); }
    juce::ValueTree integerKnob() const { return tab().getChild (2); }
    juce::ValueTree groups() const { return processor->instrument.getGroupsTree(); }

    std::vector<float> render (const std::vector<juce::MidiBuffer>& midi, int numBlocks)
    {
        return qstest::renderBlocks (*processor, midi, numBlocks, blockSize);
    }

    // Each pair is a message and its sample position within the block.
    static juce::MidiBuffer events (std::initializer_list<std::pair<juce::MidiMessage, int>> list)
    {
        return qstest::makeMidi (list);
    }

    /** The note played in the level and pitch checks: A4, above the swallowing range, 880 Hz. */
    static constexpr int playedNote = 81;
    // Key 81 is 12 semitones above the root key 69, so the 440 Hz file plays an octave up.
    static constexpr double playedFrequency = 880.0;

    std::vector<float> playNote()
    {
        // 16 blocks give 4096 samples. The first 1024 are dropped as the start of the note, which
        // leaves 3072, about 70 ms.
        const auto out = render ({ events ({ { juce::MidiMessage::noteOn (1, playedNote, (juce::uint8) 100), 0 } }) }, 16);
        // The key is released and 8 more blocks, about 46 ms, are rendered. That outlasts the 5 ms
        // release, so the next note measured does not overlap this one.
        render ({ events ({ { juce::MidiMessage::noteOff (1, playedNote), 0 } }) }, 8);
        return { out.begin() + 1024, out.end() };
    }

    /** The RMS of the played note's steady part. */
    double playNoteLevel()
    {
        const auto out = playNote();
        return qsmeasure::rms (out, 0, out.size());
    }

    double playNoteFrequency() { return qsmeasure::zeroCrossingFrequency (playNote(), rate); }

    /** One block holding a controller message; true once the message thread has handled it. */
    void sendController (int number, int value)
    {
        render ({ events ({ { juce::MidiMessage::controllerEvent (1, number, value), 7 } }) }, 1);
        // A fixed spell of pumping comes first because a message that queues no binding, such as
        // one for an unmapped controller, leaves nothing to wait for. The wait below then covers
        // the bindings that were queued.
        qstest::pumpFor (60);
        waitForQueuedBindings();
    }

    /** Bindings queued in a block reach the tree once the drain, woken by them, has run. */
    void waitForQueuedBindings()
    {
        EXPECT_TRUE (qstest::pumpUntil ([&] { return processor->instrument.getNumQueuedBindings() == 0; }, 10000));
    }

    // Both members are initialised in this order before the constructor's body runs, which needs
    // the folder for the sine and the processor to prepare it.
    juce::File folder = qstest::makeScratchFolder ("hostparameters");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

//==============================================================================
// Binding after a load: names, ranges and values, and the host told once they are in place.

TEST_F (HostParametersTest, LoadBindsNamesRangesAndValuesAndTellsTheHost)
{
    HostListener host;
    // QSAudioProcessor has an addListener of its own for its own listener type, which hides the
    // one of the base class; the cast reaches the listener list that hosts use.
    static_cast<juce::AudioProcessor&> (*processor).addListener (&host);
    open (makePreset ("<ui>" + standardTab + "</ui>", R"(volume="-6 dB" globalTuning="-3.5")"));
    // The listener is a local object, so it is taken off before the first ASSERT of the test,
    // which could return and destroy it while it was still registered.
    static_cast<juce::AudioProcessor&> (*processor).removeListener (&host);

    // A load may announce more than one change. What counts is that the last announcement came
    // with the final names, which is what namesSeen holds.
    ASSERT_GE (host.parameterInfoChanges, 1);
    ASSERT_EQ (host.namesSeen.size(), QSAudioProcessor::numHostParameters);

    struct Expected
    {
        const char* name;
        float start, end, step, value;
    };

    // -6 dB is 10^(-6 / 20) = 0.501187 as a factor. The two Filter entries come from one pad,
    // which takes two parameters in a row.
    const std::vector<Expected> expected {
        { "Main Volume", 0.0f, 4.0f, 1.0e-7f, 0.501187f },
        { "Main Tuning", -36.0f, 36.0f, 0.0f, -3.5f },
        { "Level", 0.0f, 1.0f, 0.0f, 1.0f },
        { "Parameter 4", 1.0f, 8.0f, 1.0f, 3.0f }, // unnamed: its host index + 1
        { "Filter X", 0.0f, 1.0f, 0.0f, 0.25f },
        { "Filter Y", 0.0f, 1.0f, 0.0f, 0.75f },
    };

    for (int i = 0; i < QSAudioProcessor::numHostParameters; ++i)
    {
        auto& p = parameter (i);
        // Parameters beyond the six bound ones must be fully reset: no name, range 0..1 without
        // steps, value 0.
        const auto e = i < (int) expected.size() ? expected[(size_t) i] : Expected { "", 0.0f, 1.0f, 0.0f, 0.0f };

        EXPECT_EQ (host.namesSeen[i], e.name) << "the host read parameter " << i << " when it was told";
        EXPECT_EQ (p.getName (100), e.name) << i;
        EXPECT_FLOAT_EQ (p.getNormalisableRange().start, e.start) << i;
        EXPECT_FLOAT_EQ (p.getNormalisableRange().end, e.end) << i;
        EXPECT_FLOAT_EQ (p.getNormalisableRange().interval, e.step) << i;
        EXPECT_NEAR (p.get(), e.value, 1.0e-5) << i;
    }

    // The load wrote nothing into the preset that the user could undo, and binding changed none
    // of its values.
    EXPECT_FALSE (processor->undoManager.canUndo());
    // The text must still be the preset's own, not the 0.501187 that the parameter shows.
    EXPECT_EQ (groups()[volume].toString(), "-6 dB");
    EXPECT_EQ (integerKnob()[value].toString(), "3");
    EXPECT_EQ (tab().getChild (3)[xValue].toString(), "0.25");
}

struct LayoutCase
{
    const char* name;
    juce::String ui;
    std::vector<juce::String> names; // of parameters 2.., the rest empty
};

std::ostream& operator<< (std::ostream& stream, const LayoutCase& c)
{
    return stream << c.name;
}

juce::String knobs (int count, const juce::String& attributes = {})
{
    juce::String text;

    for (int i = 0; i < count; ++i)
        text << "<labeled-knob " << attributes << "/>";

    return text;
}

// The number in a default name is the host index plus one, so the first control of the tab, at
// index 2, is called "Parameter 3".
std::vector<juce::String> defaultNames (int first, int count)
{
    std::vector<juce::String> names;

    for (int i = 0; i < count; ++i)
        names.push_back ("Parameter " + juce::String (first + i));

    return names;
}

// The first list is taken by value, so appending to it leaves the caller's list as it was.
std::vector<juce::String> concat (std::vector<juce::String> a, const std::vector<juce::String>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

class HostParameterLayoutTest : public HostParametersTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (HostParameterLayoutTest, GenericParametersFollowTheFirstTab)
{
    const auto& c = GetParam();
    open (makePreset (c.ui));

    for (int i = 2; i < QSAudioProcessor::numHostParameters; ++i)
    {
        // The names start at host index 2, so names[0] belongs to parameter 2. Past the end of the
        // list an empty name is expected, meaning that no control is bound.
        const auto expectedName = i - 2 < (int) c.names.size() ? c.names[(size_t) i - 2] : juce::String();
        EXPECT_EQ (parameter (i).getName (100), expectedName) << i;
    }

    EXPECT_EQ (parameter (0).getName (100), "Main Volume");
    EXPECT_EQ (parameter (1).getName (100), "Main Tuning");

    // A host move of every parameter that has no source does nothing to the preset.
    const auto before = processor->parameters.state.createCopy();

    for (int i = 2 + (int) c.names.size(); i < QSAudioProcessor::numHostParameters; ++i)
        parameter (i).setValueNotifyingHost (0.8f);

    // Host moves are written to the tree later on the message thread, so a wrong write would show
    // only after some pumping; comparing at once would prove nothing.
    qstest::pumpFor (80);
    EXPECT_TRUE (processor->parameters.state.isEquivalentTo (before));
    EXPECT_FALSE (processor->undoManager.canUndo());
}

// 31 knobs take indices 2 to 32 and leave one place. A pad needs two, so it is skipped as a whole
// and the knob after it gets index 33. The unnamed pad shows a second numbering: it is called
// "Parameter 2" because it is the second control, while the knob before it is named "Parameter 3"
// by its host index.
INSTANTIATE_TEST_SUITE_P (
    Layouts, HostParameterLayoutTest,
    ::testing::Values (LayoutCase { "NoUi", "", {} },
                       LayoutCase { "TabWithoutControls", "<ui><tab><rectangle/><label text=\"x\"/></tab></ui>", {} },
                       LayoutCase { "FortyKnobsBindThirtyTwo", "<ui><tab>" + knobs (40) + "</tab></ui>", defaultNames (3, 32) },
                       LayoutCase { "UnnamedPadSecond",
                                    "<ui><tab><labeled-knob/><xyPad/></tab></ui>",
                                    { "Parameter 3", "Parameter 2 X", "Parameter 2 Y" } },
                       LayoutCase { "PadWithOneParameterLeftIsPassedOver",
                                    "<ui><tab>" + knobs (31) + "<xyPad label=\"Pad\"/><labeledKnob label=\"Last\"/></tab></ui>",
                                    concat (defaultNames (3, 31), { "Last" }) },
                       LayoutCase { "OnlyTheFirstTabCounts",
                                    "<ui><tab><control parameterName=\"A\"/></tab><tab><control/></tab></ui>",
                                    { "A" } }),
    [] (const auto& info) { return std::string (info.param.name); });

struct RangeCase
{
    const char* name;
    juce::String attributes;
    float start, end, step;
};

std::ostream& operator<< (std::ostream& stream, const RangeCase& c)
{
    return stream << c.name;
}

class HostParameterRangeTest : public HostParametersTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P (HostParameterRangeTest, KnobValueTypeGivesTheRange)
{
    const auto& c = GetParam();
    open (makePreset ("<ui><tab><labeled-knob " + c.attributes + "/></tab></ui>"));

    const auto& range = parameter (2).getNormalisableRange();
    EXPECT_FLOAT_EQ (range.start, c.start);
    EXPECT_FLOAT_EQ (range.end, c.end);
    EXPECT_FLOAT_EQ (range.interval, c.step);
    // Read through the base class, as a host does. The normalised value divides by the width of
    // the range, so a range of no width would give a value that is not finite.
    EXPECT_TRUE (std::isfinite (static_cast<juce::AudioProcessorParameter&> (parameter (2)).getValue()));
}

// Musical time and multi-state have fixed ranges, so the 3 and 4 given for musical time are
// ignored in favour of 0..20, and the type's name is matched whatever its case. Limits of 5 and 1
// become 1..5, 2 and 2 become 2..3, and text that is no number falls back to 0 or 1.
INSTANTIATE_TEST_SUITE_P (
    ValueTypes, HostParameterRangeTest,
    ::testing::Values (RangeCase { "FloatByDefault", "", 0.0f, 1.0f, 0.0f },
                       RangeCase { "FloatRange", "minValue=\"-2\" maxValue=\"6\"", -2.0f, 6.0f, 0.0f },
                       RangeCase { "Integer", "valueType=\"integer\" minValue=\"1\" maxValue=\"8\"", 1.0f, 8.0f, 1.0f },
                       RangeCase { "IntegerFromType", "type=\"integer\" minValue=\"1\" maxValue=\"8\"", 1.0f, 8.0f, 1.0f },
                       RangeCase { "MusicalTime", "valueType=\"Musical_Time\" minValue=\"3\" maxValue=\"4\"", 0.0f, 20.0f, 1.0f },
                       RangeCase { "MultiState", "valueType=\"multi_state\"", 0.0f, 1000.0f, 1.0f },
                       // Ranges the platform could not normalise (a division by zero).
                       RangeCase { "ReversedIsSwapped", "minValue=\"5\" maxValue=\"1\"", 1.0f, 5.0f, 0.0f },
                       RangeCase { "EmptyGetsAWidth", "minValue=\"2\" maxValue=\"2\"", 2.0f, 3.0f, 0.0f },
                       RangeCase { "NotANumberTakesTheDefault", "minValue=\"nan\" maxValue=\"high\"", 0.0f, 1.0f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Both directions.

TEST_F (HostParametersTest, TreeChangesMoveTheParametersAfterEveryLoad)
{
    // The second load replaces the tree: the processor's listener must follow it there.
    open (makePreset ("<ui>" + standardTab + "</ui>"));
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // Detailed logging on: the change is logged with the element's type and the property.
    QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);
    levelKnob().setProperty (value, 0.4, &processor->undoManager);
    // Nothing is pumped between the change and this check: the tree's listener updates the
    // parameter within setProperty itself.
    EXPECT_NEAR (parameter (2).get(), 0.4f, 1.0e-6);
    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("Value tree property changed: labeled-knob >> value"));
    // The logger is shared by the whole process, so the threshold is put back for the tests that
    // run after this one.
    QSLogger::getInstance()->setThreshold (QSLogger::defaultThreshold);

    // Index 4 is the pad's x and 5 its y. Changing y must leave x at the 0.25 from the preset.
    tab().getChild (3).setProperty (yValue, 0.1, nullptr);
    EXPECT_NEAR (parameter (5).get(), 0.1f, 1.0e-6);
    EXPECT_NEAR (parameter (4).get(), 0.25f, 1.0e-6);

    groups().setProperty (volume, "-6 dB", nullptr);
    EXPECT_NEAR (parameter (0).get(), 0.501187f, 1.0e-5);

    groups().setProperty (globalTuning, 7, nullptr);
    EXPECT_NEAR (parameter (1).get(), 7.0f, 1.0e-6);

    // Between the steps of the integer knob: the parameter shows the nearest step and the tree
    // keeps what it was given.
    integerKnob().setProperty (value, 4.4, nullptr);
    // The parameter now holds 4 while the tree holds 4.4. If that rounding were taken for a host
    // move, it would be written back during this spell and overwrite the 4.4.
    qstest::pumpFor (60);
    EXPECT_FLOAT_EQ (parameter (3).get(), 4.0f);
    EXPECT_EQ ((double) integerKnob()[value], 4.4);

    // A new value type re-ranges the parameter.
    integerKnob().setProperty (valueType, "multi_state", nullptr);
    // The range was 1..8 before; the new type brings its own limit of 1000 at once, without a
    // reload.
    EXPECT_FLOAT_EQ (parameter (3).getNormalisableRange().end, 1000.0f);
}

TEST_F (HostParametersTest, PitchBendRangeChangeReachesTheMidiSettings)
{
    open (makePreset ("<ui>" + standardTab + "</ui>", R"(pitchBendRange="2")"));
    ASSERT_EQ (processor->sampler.getLegacyModePitchbendRange(), 2);

    // The preset's value of 2 is checked first, so the 12 below must come from this change and not
    // from the load.
    groups().setProperty (pitchBendRange, 12, &processor->undoManager);
    EXPECT_EQ (processor->sampler.getLegacyModePitchbendRange(), 12);
}

TEST_F (HostParametersTest, HostMoveFromAnotherThreadIsOneUndoStepAndIsHeard)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));
    // Measured with Level at 1, the preset's value, as the base for the comparisons below.
    const auto reference = playNoteLevel();
    ASSERT_GT (reference, 0.05);

    // Joining ends the host's call but writes nothing to the tree yet; the move is pending until
    // the pump below lets the drain run on this thread.
    std::thread hostThread ([this] { parameter (2).setValueNotifyingHost (0.5f); });
    hostThread.join();

    ASSERT_TRUE (qstest::pumpUntil ([&] { return (double) levelKnob()[value] == 0.5; }));
    // Level feeds the group's volume through a linear 0..1 translation, so half the value is half
    // the amplitude: 20 * log10 (0.5) = -6.02 dB.
    EXPECT_NEAR (20.0 * std::log10 (playNoteLevel() / reference), -6.02, 0.1);

    ASSERT_TRUE (processor->undoManager.canUndo());
    // One undo must return the knob to 1.0 and leave nothing more to undo, although the move
    // passed through a parameter, a queue and the tree.
    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_FALSE (processor->undoManager.canUndo()) << "the move was more than one undo step";

    EXPECT_EQ ((double) levelKnob()[value], 1.0);
    EXPECT_NEAR (parameter (2).get(), 1.0f, 1.0e-6) << "the parameter follows the undo";
    EXPECT_NEAR (playNoteLevel(), reference, reference * 0.01);

    // Main tuning and main volume pass the same way.
    parameter (1).setValueNotifyingHost (parameter (1).getNormalisableRange().convertTo0to1 (12.0f));
    // The preset has no globalTuning attribute, so its presence alone shows that the move was
    // written. Twelve semitones up then double the 880 Hz.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return groups().hasProperty (globalTuning); }));
    EXPECT_NEAR (playNoteFrequency(), 2.0 * playedFrequency, 2.0 * playedFrequency * 0.005);

    parameter (0).setValueNotifyingHost (parameter (0).getNormalisableRange().convertTo0to1 (0.25f));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return groups().hasProperty (volume); }));
    // The property is parsed before it is compared, so the check depends on the gain it stands for
    // and not on how the text is written.
    EXPECT_NEAR (parseGainText (groups()[volume].toString()), 0.25, 1.0e-6);
}

TEST_F (HostParametersTest, TreeChangeBeforeAHostMoveIsWrittenLeavesParameterAndTreeAgreeing)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // The host moves the knob; before the drain writes the move, the tree announces a value of
    // its own (a load finishing, a binding): the move is written next, and the parameter must
    // show what the tree then holds, not the value announced in between.
    std::thread hostThread ([this] { parameter (2).setValueNotifyingHost (0.5f); });
    hostThread.join();
    // Nothing is pumped between the join and this line, so the drain cannot have written the
    // host's 0.5 yet and the tree really changes while the move is pending.
    levelKnob().setProperty (value, 0.8, nullptr);

    // Both conditions are needed: the flag shows that the pending move was taken, and the value
    // shows that it reached the tree over the 0.8.
    ASSERT_TRUE (
        qstest::pumpUntil ([&] { return !processor->parameterMovesPending[2].load() && (double) levelKnob()[value] == 0.5; }));
    EXPECT_NEAR (parameter (2).get(), 0.5f, 1.0e-6);
}

TEST_F (HostParametersTest, MovesOnAnAudioThreadAllocateNothing)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // Starts at 1 so that the check for zero fails if the thread ends without storing its count.
    std::atomic<size_t> allocations { 1 };
    const auto& parameters = processor->getParameters();
    std::thread audioThread (
        [&]
        {
            // A first round sizes whatever the host side keeps (nothing, here).
            for (auto* p : parameters)
                p->setValueNotifyingHost (0.3f);

            qsalloc::ScopedAllocationCounter counter;

            // The values step through 0.0 to 0.9, so successive moves of a parameter differ and
            // are real changes. For parameter 2 the last round gives (49 + 2) % 10 = 1, that is
            // 0.1, which the Level knob must show in the end.
            for (int round = 0; round < 50; ++round)
                for (int i = 0; i < parameters.size(); ++i)
                    parameters[i]->setValueNotifyingHost ((float) ((round + i) % 10) / 10.0f);

            allocations = counter.getNumAllocations();
        });
    audioThread.join();

    EXPECT_EQ (allocations.load(), 0u);

    // And the moves arrive: the knob holds the last one.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs ((double) levelKnob()[value] - (49 + 2) % 10 / 10.0) < 1.0e-6; }));
}

TEST_F (HostParametersTest, ReadersOnHostThreadsAlwaysSeeAWholeRange)
{
    // Two presets give parameter 3 different ranges; a host thread converts values meanwhile.
    const auto wide = makePreset (R"(<ui><tab><labeled-knob/><labeled-knob minValue="-100" maxValue="100"/></tab></ui>)");
    const auto narrow =
        makePreset (R"(<ui><tab><labeled-knob/><labeled-knob valueType="integer" minValue="1" maxValue="3"/></tab></ui>)");

    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    // Fetched before the thread starts; the parameter object belongs to the processor and stays
    // the same across loads, while its range changes.
    auto* knob = &parameter (3);
    std::thread host (
        [&]
        {
            auto& p = static_cast<juce::AudioProcessorParameter&> (*knob);

            while (!stop.load())
            {
                const auto& range = knob->getNormalisableRange();
                const auto plain = knob->convertFrom0to1 (0.75f);

                // Written as a negated comparison so that a NaN limit counts as bad too.
                if (!(range.end > range.start) || !std::isfinite (plain) || !std::isfinite (p.getValue())
                    || p.getText (0.5f, 20).isEmpty())
                    ++bad;
            }
        });

    // Ends with the narrow preset, hence the upper limit of 3 checked below. A failing ASSERT
    // returns only from open(), so the loop goes on to the stop and join; a std::thread destroyed
    // while still joinable would end the process.
    for (int i = 0; i < 4; ++i)
        open (i % 2 == 0 ? wide : narrow);

    stop = true;
    host.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_FLOAT_EQ (parameter (3).getNormalisableRange().end, 3.0f);
}

//==============================================================================
// Main volume: the parameter shows 0..4, the preset keeps what it says.

struct VolumeCase
{
    const char* name;
    const char* text;
    float parameterValue;
};

std::ostream& operator<< (std::ostream& stream, const VolumeCase& c)
{
    return stream << c.name;
}

class MainVolumeTest : public HostParametersTest, public ::testing::WithParamInterface<VolumeCase>
{
};

TEST_P (MainVolumeTest, VolumeTextSurvivesLoadAndReload)
{
    const auto& c = GetParam();
    const auto preset = makePreset ("<ui>" + standardTab + "</ui>", "volume=\"" + juce::String (c.text) + "\"");

    // The second round loads the same preset over the first, which would show a text rewritten by
    // the parameter's old or new value while the tree is swapped.
    for (int load = 0; load < 2; ++load)
    {
        open (preset);
        qstest::pumpFor (80);

        EXPECT_EQ (groups()[volume].toString(), c.text) << "load " << load;
        EXPECT_FALSE (processor->undoManager.canUndo()) << "load " << load;
        EXPECT_NEAR (parameter (0).get(), c.parameterValue, 1.0e-5) << "load " << load;
    }

    // The same text set in the tree later is not rewritten either.
    groups().setProperty (volume, "1", nullptr);
    // The text is set after a "1" in between, because setting a property to the value it already
    // has is no change and would tell no listener.
    groups().setProperty (volume, c.text, nullptr);
    qstest::pumpFor (80);
    EXPECT_EQ (groups()[volume].toString(), c.text);
    EXPECT_FALSE (processor->undoManager.canUndo());
}

// +18 dB is a factor of about 7.9, above the parameter's limit, so the parameter shows 4 while the
// preset keeps its text. -100 dB is a factor of 0.00001, which the check's tolerance treats as 0.
INSTANTIATE_TEST_SUITE_P (Texts, MainVolumeTest,
                          ::testing::Values (VolumeCase { "AboveTheRange", "+18dB", 4.0f },
                                             VolumeCase { "Decibels", "-6 dB", 0.501187f }, VolumeCase { "Linear", "2.5", 2.5f },
                                             VolumeCase { "Silent", "-100dB", 0.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// MIDI learn.

juce::Array<juce::ValueTree> bindingsOf (const juce::ValueTree& midi, int controller)
{
    juce::Array<juce::ValueTree> result;

    // Gathers the bindings of all cc elements with this number, so a second element for the same
    // controller would show up as an extra binding in the tests' counts.
    for (const auto& cc : midi)
        if (cc.hasType (QSIdentifiers::cc) && (int) cc[number] == controller)
            for (const auto& b : cc)
                result.add (b);

    return result;
}

TEST_F (HostParametersTest, LearningAControllerWritesOneBindingThatMovesTheKnob)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));
    const auto reference = playNoteLevel();
    ASSERT_GT (reference, 0.05);

    struct LearnListener : QSAudioProcessor::Listener
    {
        void lowMemoryWarningReceived() override { }
        // Counts changes in either direction: one when the learn is armed and one when it ends.
        void midiLearnStateChanged() override { ++changes; }
        int changes = 0;
    } editor;
    processor->addListener (&editor);

    processor->beginMidiLearn (levelKnob(), QSAudioProcessor::midiLearnControl);
    ASSERT_TRUE (processor->isMidiLearnActive());
    // The message does two things: it names controller 74 for the new binding and then moves the
    // knob through it, to 64 / 127 or about 0.504.
    sendController (74, 64);
    processor->removeListener (&editor);
    EXPECT_EQ (editor.changes, 2) << "armed, then ended by the message";

    EXPECT_FALSE (processor->isMidiLearnActive());
    auto learnt = bindingsOf (processor->instrument.getMidiTree(), 74);
    ASSERT_EQ (learnt.size(), 1);

    const auto b = learnt.getFirst();
    EXPECT_EQ (b[level].toString(), "ui");
    EXPECT_EQ (b[type].toString(), "control");
    EXPECT_EQ (b[QSIdentifiers::parameter].toString(), "VALUE");
    EXPECT_EQ (b[position].toString(), "1") << "the knob's position among all children of the tab";
    EXPECT_EQ (b[translation].toString(), "linear");
    EXPECT_EQ (b[translationOutputMin].toString(), "0");
    EXPECT_EQ (b[translationOutputMax].toString(), "1");
    EXPECT_NEAR ((double) levelKnob()[value], 64.0 / 127.0, 1.0e-6) << "moved by the message it learnt";

    sendController (74, 0);
    EXPECT_EQ ((double) levelKnob()[value], 0.0);
    EXPECT_NEAR (parameter (2).get(), 0.0f, 1.0e-6);
    // A thousandth of the reference is -60 dB, so the knob at 0 silences the group in the audio
    // and not just in the tree.
    EXPECT_LT (playNoteLevel(), reference * 1.0e-3);

    // Again, after the knob's range changed: no second binding, the range refreshed.
    levelKnob().setProperty (maxValue, 0.5, nullptr);
    // The knob now ends at 0.5. Learning the same controller again must update the binding that is
    // there; a second one would apply the old 0..1 range as well.
    processor->beginMidiLearn (levelKnob(), QSAudioProcessor::midiLearnControl);
    sendController (74, 127);
    learnt = bindingsOf (processor->instrument.getMidiTree(), 74);
    ASSERT_EQ (learnt.size(), 1);
    EXPECT_EQ ((double) learnt.getFirst()[translationOutputMax], 0.5);
    EXPECT_NEAR ((double) levelKnob()[value], 0.5, 1.0e-6);

    juce::Array<QSMidiMappingInfo> mappings;
    // The result follows the order of the MIDI tree: controller 11 stands in the preset, and the
    // learnt 74 was added after it.
    processor->getMidiMappingsForControl (mappings, QSAudioProcessor::midiLearnControl, levelKnob());
    ASSERT_EQ (mappings.size(), 2) << "controller 11 from the preset and the learnt 74";
    EXPECT_EQ (mappings[0].controllerNumber, 11);
    EXPECT_EQ (mappings[1].controllerNumber, 74);
}

TEST_F (HostParametersTest, LearntMainTuningAndVolume)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // The learnt range is -12..12 although the parameter itself spans -36..36, so a controller at
    // 127 gives one octave up and at 0 one octave down.
    processor->beginMidiLearn (groups(), QSAudioProcessor::midiLearnMainTuning);
    sendController (20, 127);
    const auto tuning = bindingsOf (processor->instrument.getMidiTree(), 20);
    ASSERT_EQ (tuning.size(), 1);
    EXPECT_EQ (tuning.getFirst()[translationOutputMin].toString(), "-12.0");
    EXPECT_EQ (tuning.getFirst()[translationOutputMax].toString(), "12");
    EXPECT_NEAR (parameter (1).get(), 12.0f, 1.0e-4);
    EXPECT_NEAR (playNoteFrequency(), 2.0 * playedFrequency, 2.0 * playedFrequency * 0.005);

    sendController (20, 0);
    EXPECT_NEAR (parameter (1).get(), -12.0f, 1.0e-4);

    // Main volume: the groups element has no limits, so 0..1.
    processor->beginMidiLearn (groups(), QSAudioProcessor::midiLearnMainVolume);
    sendController (21, 127);
    const auto volumeBinding = bindingsOf (processor->instrument.getMidiTree(), 21);
    ASSERT_EQ (volumeBinding.size(), 1);
    EXPECT_EQ (volumeBinding.getFirst()[QSIdentifiers::parameter].toString(), "AMP_VOLUME");
    EXPECT_EQ ((int) volumeBinding.getFirst()[translationOutputMin], 0);
    EXPECT_EQ ((int) volumeBinding.getFirst()[translationOutputMax], 1);

    juce::Array<QSMidiMappingInfo> mappings;
    // No control is passed, since the main tuning is identified by the learn target alone. The
    // volume binding of controller 21 must not be listed.
    processor->getMidiMappingsForControl (mappings, QSAudioProcessor::midiLearnMainTuning, {});
    ASSERT_EQ (mappings.size(), 1);
    EXPECT_EQ (mappings[0].controllerNumber, 20);

    // The learn is one undo step.
    ASSERT_TRUE (processor->undoManager.undo());
    // One undo takes back the volume learn as a whole, while the tuning binding learnt before it
    // stays.
    EXPECT_TRUE (bindingsOf (processor->instrument.getMidiTree(), 21).isEmpty());
    EXPECT_EQ (bindingsOf (processor->instrument.getMidiTree(), 20).size(), 1);
}

TEST_F (HostParametersTest, LearnForARemovedControlStaysArmedAndWritesNothing)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // This handle shares the knob's node and keeps it alive after the removal below, so it can
    // still be passed in although the tab no longer holds it.
    auto knob = integerKnob();
    processor->beginMidiLearn (knob, QSAudioProcessor::midiLearnControl);
    tab().removeChild (knob, nullptr);
    // A deep copy is needed: a plain ValueTree would refer to the same data and so equal the tree
    // whatever happened to it.
    const auto midiBefore = processor->instrument.getMidiTree().createCopy();

    sendController (74, 100);

    EXPECT_TRUE (processor->isMidiLearnActive());
    EXPECT_TRUE (processor->instrument.getMidiTree().isEquivalentTo (midiBefore));
    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("unable to find the target control"));

    // The message was not applied: controller 11's binding stays still too when it is the one.
    processor->beginMidiLearn (knob, QSAudioProcessor::midiLearnControl);
    // Controller 11 has a binding to Level in the preset, yet the knob must stay at 1, because an
    // armed learn takes the message even when it cannot find its target.
    sendController (11, 0);
    EXPECT_EQ ((double) levelKnob()[value], 1.0);

    juce::Array<QSMidiMappingInfo> mappings;
    processor->getMidiMappingsForControl (mappings, QSAudioProcessor::midiLearnControl, knob);
    EXPECT_TRUE (mappings.isEmpty());

    processor->cancelMidiLearn();
    // The same message as before, now with the learn cancelled, moves Level to 0. This shows that
    // the learn alone had held it back.
    sendController (11, 0);
    EXPECT_EQ ((double) levelKnob()[value], 0.0);
}

TEST_F (HostParametersTest, RemovingMappingsKeepsTheirControllerElement)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));
    processor->beginMidiLearn (levelKnob(), QSAudioProcessor::midiLearnControl);
    sendController (74, 64);

    juce::Array<QSMidiMappingInfo> mappings;
    processor->getMidiMappingsForControl (mappings, QSAudioProcessor::midiLearnControl, levelKnob());
    ASSERT_EQ (mappings.size(), 2);

    // Copied so that the record can be used again once its binding is gone.
    const auto first = mappings[0];
    processor->removeMidiMapping (first);
    EXPECT_EQ (bindingsOf (processor->instrument.getMidiTree(), 11).size(), 0);
    // The emptied cc element stays in place, so the child indices held in other records, such as
    // mappings[1], still point to the right elements.
    EXPECT_TRUE (processor->instrument.getMidiTree().getChild (first.midiChildIndex).hasType (QSIdentifiers::cc));

    // Stale or wrong indices remove nothing: the same record again, one past the end, and one
    // that names the note mapping (index 0) instead of a controller.
    const auto before = processor->instrument.getMidiTree().createCopy();

    // Here { 0, 0, 74 } points at the note element, which does have a binding at index 0, so
    // checking the indices is not enough: the element must also be a controller. The fourth record
    // has a valid element but a binding index beyond its end, and the last has negative indices.
    for (const auto& stale : { first, QSMidiMappingInfo { 99, 0, 74 }, QSMidiMappingInfo { 0, 0, 74 },
                               QSMidiMappingInfo { mappings[1].midiChildIndex, 5, 74 }, QSMidiMappingInfo { -1, -1, -1 } })
        processor->removeMidiMapping (stale);

    EXPECT_TRUE (processor->instrument.getMidiTree().isEquivalentTo (before));

    // Controller 11 no longer moves the knob; 74 still does.
    sendController (11, 0);
    // Still the value from the learn, as the message for controller 11 sent just before had no
    // binding left to move the knob.
    EXPECT_NEAR ((double) levelKnob()[value], 64.0 / 127.0, 1.0e-6);
    sendController (74, 127);
    EXPECT_EQ ((double) levelKnob()[value], 1.0);
}

//==============================================================================
// Note bindings in the block.

class NoteSwallowTest : public HostParametersTest, public ::testing::WithParamInterface<bool>
{
};

// Runs with swallowing on and off. In both cases the note's binding must fire and the controller
// must get through; the difference is whether the key also sounds.
TEST_P (NoteSwallowTest, SwallowedKeysReachOnlyTheirBindings)
{
    const auto swallow = GetParam();
    open (makePreset ("<ui>" + standardTab + "</ui>", {}, standardMidi (swallow)));

    // All three events share one block: the key goes down at sample 0, the controller closes Level
    // at 100 and the key is released at 200.
    const auto out = render ({ events ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 },
                                         { juce::MidiMessage::controllerEvent (1, 11, 0), 100 },
                                         { juce::MidiMessage::noteOff (1, 60), 200 } }) },
                             1);
    qstest::pumpFor (80);
    waitForQueuedBindings();

    EXPECT_EQ ((double) integerKnob()[value], 5.0) << "the note mapping's binding fired";
    EXPECT_EQ ((double) levelKnob()[value], 0.0) << "the controller reached the sampler";
    EXPECT_NEAR (parameter (3).get(), 5.0f, 1.0e-6);

    // Only the 100 samples before the controller message are measured, so a key that was passed on
    // is heard before Level is turned down. For a swallowed key they must be exactly zero.
    const auto level = qsmeasure::rms (out, 0, 100);

    if (swallow)
        EXPECT_EQ (level, 0.0) << "the swallowed key sounded";
    else
        EXPECT_GT (level, 0.05);
}

INSTANTIATE_TEST_SUITE_P (Swallow, NoteSwallowTest, ::testing::Bool(),
                          [] (const auto& info) { return info.param ? "Swallowed" : "PassedOn"; });

TEST_F (HostParametersTest, NoteBindingsCalledOnTheMessageThreadApplyAtOnce)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    processor->midiNoteOffBindings (62, 100); // the mapping answers key-down events only
    EXPECT_EQ ((double) integerKnob()[value], 3.0);

    processor->midiNoteOnBindings (90, 100); // out of its range
    EXPECT_EQ ((double) integerKnob()[value], 3.0);

    // Key 62 is in range and the check follows without pumping, so the binding is applied within
    // the call and not left to the drain.
    processor->midiNoteOnBindings (62, 100);
    EXPECT_EQ ((double) integerKnob()[value], 5.0);
}

//==============================================================================
// An idle instance wakes nobody: the drains of host moves and of queued bindings run only while
// work comes, and what comes after a quiet spell, from whichever thread, still lands.

enum class Work
{
    hostMoveOnHostThread,
    hostMoveOnMessageThread,
    keyOnAudioThread,
    controllerOnAudioThread,
};

struct WakeCase
{
    const char* name;
    Work work;
};

void PrintTo (const WakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class IdleWakeTest : public HostParametersTest, public ::testing::WithParamInterface<WakeCase>
{
protected:
    // The three timers that move queued work to the message thread, with names for the failure
    // texts. They belong to the processor or its parts, so the pointers hold for as long as the
    // fixture does.
    std::vector<std::pair<const char*, const QSOnDemandTimer*>> drains() const
    {
        return { { "host moves", &processor->parameterMoveDrain },
                 { "bindings", &processor->instrument.getQueuedBindingsTimer() },
                 { "sampler messages", &processor->sampler.getMessageTimer() } };
    }

    bool drainsSleep() const
    {
        for (const auto& [name, timer] : drains())
            if (timer->isRunning())
                return false;

        return true;
    }

    juce::String describeDrains() const
    {
        juce::String text;

        for (const auto& [name, timer] : drains())
            text << name << (timer->isRunning() ? " run, " : " sleep, ");

        return text;
    }

    // The sum is compared before and after a quiet spell, where one tick of one drain is enough to
    // change it.
    std::uint64_t ticks() const
    {
        std::uint64_t sum = 0;

        for (const auto& [name, timer] : drains())
            sum += timer->getNumTicks();

        return sum;
    }

    /** One block on a thread of its own, as a host's audio thread plays it. */
    void renderOnAudioThread (const juce::MidiMessage& message)
    {
        // Joining means that the block has been rendered when this returns, leaving its queued
        // work to the drains. The message thread is blocked in the meantime, so the block must
        // finish without its help.
        std::thread audio ([&] { render ({ events ({ { message, 3 } }) }, 1); });
        audio.join();
    }
};

TEST_P (IdleWakeTest, DrainsSleepWhileNothingComesAndWakeForWork)
{
    open (makePreset ("<ui>" + standardTab + "</ui>"));

    // The load itself gives the drains work, so counting starts once they have gone to sleep.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return drainsSleep(); }, 10000)) << describeDrains();

    // Counting wake-ups needs a stretch of time: a loaded machine only makes fewer.
    const auto before = ticks();
    // This counter belongs to the class and not to one timer, so wake requests from timers outside
    // the list above would be noticed too.
    const auto requestsBefore = QSOnDemandTimer::getNumWakeRequests();
    qstest::pumpFor (300);
    EXPECT_EQ (ticks(), before) << "an idle instance woke its drains";
    EXPECT_EQ (QSOnDemandTimer::getNumWakeRequests(), requestsBefore) << "an idle instance woke the message thread";

    std::function<bool()> landed;

    // Each kind of work aims at a value the preset does not start with (Level is 1 and the integer
    // knob 3), so the condition cannot hold before the work has landed.
    switch (GetParam().work)
    {
        case Work::hostMoveOnHostThread:
        {
            std::thread host ([this] { parameter (2).setValueNotifyingHost (0.5f); });
            host.join();
            landed = [&] { return (double) levelKnob()[value] == 0.5; };
            break;
        }
        case Work::hostMoveOnMessageThread:
            parameter (2).setValueNotifyingHost (0.25f);
            landed = [&] { return (double) levelKnob()[value] == 0.25; };
            break;
        case Work::keyOnAudioThread:
            renderOnAudioThread (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
            landed = [&] { return (double) integerKnob()[value] == 5.0; };
            break;
        case Work::controllerOnAudioThread:
            renderOnAudioThread (juce::MidiMessage::controllerEvent (1, 11, 0));
            landed = [&] { return (double) levelKnob()[value] == 0.0; };
            break;
    }

    EXPECT_TRUE (qstest::pumpUntil (landed, 10000)) << "the work after the quiet spell never reached the tree";
    // The drains must also go back to sleep after the work; one that kept running would wake the
    // message thread for as long as the instance lives.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return drainsSleep(); }, 10000)) << describeDrains();
}

const WakeCase wakeCases[] = {
    { "HostMoveOnAHostThread", Work::hostMoveOnHostThread },
    { "HostMoveOnTheMessageThread", Work::hostMoveOnMessageThread },
    { "KeyBindingInAnAudioThreadBlock", Work::keyOnAudioThread },
    { "ControllerBindingInAnAudioThreadBlock", Work::controllerOnAudioThread },
};

INSTANTIATE_TEST_SUITE_P (AfterIdling, IdleWakeTest, ::testing::ValuesIn (wakeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The random-notes test.

class KeyRecorder : public juce::MidiKeyboardStateListener
{
public:
    // Keeps the keys in the order they were pressed, with repeats, and leaves out other channels.
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float) override
    {
        if (channel == 1)
            started.push_back (note);
    }

    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override { }

    std::vector<int> started;
};

TEST_F (HostParametersTest, RandomNotesPlayTheFirstSixDegreesOfThreeToSixOctaves)
{
    KeyRecorder keys;
    processor->keyboardState.addListener (&keys);

    processor->toggleRandomNotesTest();
    ASSERT_TRUE (processor->isRandomNotesTestActive());
    ASSERT_TRUE (qstest::pumpUntil ([&] { return keys.started.size() >= 8; }, 5000));

    processor->toggleRandomNotesTest();
    // Taken off before the local recorder is destroyed, and after the test is switched off so that
    // no further key is started meanwhile.
    processor->keyboardState.removeListener (&keys);

    // Semitones above C of the first six notes of the major scale: C, D, E, F, G and A.
    const std::set<int> degrees { 0, 2, 4, 5, 7, 9 };

    for (const auto note : keys.started)
    {
        // The limits follow from octave * 12 + degree: 3 * 12 + 0 = 36 is the lowest key and 6 *
        // 12 + 9 = 81 the highest.
        EXPECT_GE (note, 36);
        EXPECT_LE (note, 81);
        EXPECT_TRUE (degrees.count (note % 12) == 1) << note;
    }

    // Switching off must release what the last tick pressed, or a key would stay held with nothing
    // left to let it go.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (processor->keyboardState.isNoteOn (1, note)) << "still held after the test ended: " << note;
}

TEST_F (HostParametersTest, RandomNotesTickEndsWhenEveryCandidateKeyIsHeld)
{
    // No preset: no key is covered by a sample, and the player holds all 24 candidates.
    for (int octave = 3; octave <= 6; ++octave)
        for (const auto degree : { 0, 2, 4, 5, 7, 9 })
            processor->keyboardState.noteOn (1, octave * 12 + degree, 1.0f);

    // Added after the 24 keys are held, so those presses are not recorded and what arrives comes
    // from the random notes.
    KeyRecorder keys;
    processor->keyboardState.addListener (&keys);
    processor->toggleRandomNotesTest();

    // A tick that kept searching for a free key would find none and block the message thread, and
    // this pump would not return. Two starts show that the choice ends and that notes go on with
    // held keys.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return keys.started.size() >= 2; }, 3000));

    processor->toggleRandomNotesTest();
    processor->keyboardState.removeListener (&keys);
}
} // namespace
