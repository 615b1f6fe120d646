/*
 * Checks how the midi section of a preset becomes controller, note and velocity bindings, and how
 * key events run them. Each fixture loads a preset with one bus, whose attributes show which
 * binding has written. Key events only queue their bindings; the writes happen when
 * applyQueuedBindings or the drain timer runs, so tests must drain before they read the bus. Edits
 * to the midi tree reach the tables through notifications, while a note element put back by undo
 * needs a new load.
 */
#include "QSBindingTestSupport.h"
#include "support/QSTestEnvironment.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "model/QSBindingApplicationQueue.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace
{
using qstest::BindingFixture;

/** A preset whose midi section is the given text, with one bus whose attributes the bindings write. */
juce::String withMidi (const juce::String& midi)
{
    // The bus starts without volume attributes, so an untouched bus can be told from one that was
    // written. Its testId is what byId looks up.
    return "<QuorelSampler><buses><bus testId=\"bus\"/></buses><midi>" + midi + "</midi></QuorelSampler>";
}

const juce::String busVolume = R"(<binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0"/>)";
// Addresses the same bus with another parameter, so a test can tell which of the two bindings is
// in a list.
const juce::String busPan = R"(<binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0"/>)";

double busValue (const BindingFixture& fixture, const juce::Identifier& attribute = QSIdentifiers::busVolume)
{
    const auto bus = fixture.byId ("bus");
    // -1 stands for an attribute that was never written. It cannot be confused with a velocity, as
    // those used here lie between 0 and 1.
    return bus.hasProperty (attribute) ? (double) bus[attribute] : -1.0;
}

// What the controllers do with these tables is tested through the processor's block, as a player
// sends them (the library's processor binding tests).
TEST (MidiMappings, SecondCcElementWithTheSameNumberWins)
{
    BindingFixture fixture (withMidi ("<cc number=\"7\">" + busVolume + "</cc><cc number=\"7\">" + busPan + "</cc>"));

    const auto list = fixture.instrument.getCCBindings (7, false);
    // The later element replaces the earlier one. Merging them would give a size of 2.
    ASSERT_EQ (list->size(), 1);
    EXPECT_EQ (list->getUnchecked (0)->getParameter(), QSBindingParameter::OUTPUT_1_VOLUME);
}

TEST (MidiMappings, CcWithoutNumberMapsControllerZeroAndFractionsAreCut)
{
    BindingFixture fixture (withMidi ("<cc>" + busVolume + "</cc><cc number=\"7.9\">" + busPan + "</cc>"));

    // A missing number counts as 0, and 7.9 is cut to 7 and not rounded to 8.
    EXPECT_EQ (fixture.instrument.getCCBindings (0, false)->size(), 1);
    EXPECT_EQ (fixture.instrument.getCCBindings (7, false)->size(), 1);
}

TEST (MidiMappings, BindingAddedToACcElementJoinsItsTable)
{
    BindingFixture fixture (withMidi ("<cc number=\"9\"/>"));

    fixture.instrument.getMidiTree().getChild (0).appendChild (qstest::treeFromXml (busVolume), nullptr);

    EXPECT_EQ (fixture.instrument.getCCBindings (9, false)->size(), 1);
}

TEST (MidiMappings, RemovingACcBindingRebuildsTheTable)
{
    BindingFixture fixture (withMidi ("<cc number=\"9\">" + busVolume + busPan + "</cc>"));
    // Holding the list across the removal shows that a rebuild publishes a new list and leaves the
    // old one as it was, so a reader that still has the old one is not disturbed.
    const auto held = fixture.instrument.getCCBindings (9, false);

    fixture.instrument.getMidiTree().getChild (0).removeChild (0, nullptr);

    EXPECT_EQ (held->size(), 2) << "a caller's list stays alive and whole";
    EXPECT_EQ (fixture.instrument.getCCBindings (9, false)->size(), 1);
}

struct LoadingMessageCase
{
    const char* midi;
    const char* message;
};

std::ostream& operator<< (std::ostream& out, const LoadingMessageCase& c)
{
    return out << c.midi;
}

class MidiLoadingMessages : public ::testing::TestWithParam<LoadingMessageCase>
{
};

TEST_P (MidiLoadingMessages, UnreadableElementsAreSkippedWithAMessage)
{
    BindingFixture fixture (withMidi (GetParam().midi));

    // Compares the whole list, so a second message for the same element would fail as well.
    EXPECT_EQ (fixture.services.messages, juce::StringArray (GetParam().message));
    EXPECT_TRUE (fixture.instrument.getNoteMappings().empty());
}

// The controller range is checked before the fraction is cut: 127.5 is refused although it would
// become 127. Event types are case sensitive, so Note_On is unknown while note_on is valid. With
// C3 as 60, G8 is 127 and G#8 is 128, so one end out of range discards the whole note element.
INSTANTIATE_TEST_SUITE_P (
    BadElements, MidiLoadingMessages,
    ::testing::Values (LoadingMessageCase { "<cc number=\"128\"/>", "Invalid CC Number 128 in MIDI bindings." },
                       LoadingMessageCase { "<cc number=\"-1\"/>", "Invalid CC Number -1 in MIDI bindings." },
                       LoadingMessageCase { "<cc number=\"127.5\"/>", "Invalid CC Number 127.5 in MIDI bindings." },
                       LoadingMessageCase { "<note note=\"C3\" eventType=\"Note_On\"/>",
                                            "Invalid eventType Note_On in MIDI bindings." },
                       LoadingMessageCase { "<note note=\"G8-G#8\"/>", "Invalid MIDI Note G8-G#8 in MIDI bindings." },
                       LoadingMessageCase { "<note note=\"200\"/>", "Invalid MIDI Note 200 in MIDI bindings." }),
    qstest::PrintedCaseName());

struct RangeCase
{
    const char* text;
    int low;
    int high;
};

std::ostream& operator<< (std::ostream& out, const RangeCase& c)
{
    return out << c.text;
}

class NoteRanges : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P (NoteRanges, SplitAtTheHyphenBetweenTwoNotes)
{
    const auto& c = GetParam();
    BindingFixture fixture (withMidi ("<note note=\"" + juce::String (c.text) + "\"/>"));

    ASSERT_EQ (fixture.instrument.getNoteMappings().size(), 1u);
    EXPECT_EQ (fixture.instrument.getNoteMappings()[0]->loNote, c.low);
    EXPECT_EQ (fixture.instrument.getNoteMappings()[0]->hiNote, c.high);
}

// A hyphen can be a minus sign or the separator: C-2-C0 is read as C-2 (0) to C0 (24). A single
// note gives equal ends. Reversed ends are kept as written, so C3-C-1 stays 60 to 12, and anything
// after the second note is ignored, so C3-D3-E3 ends at 62.
INSTANTIATE_TEST_SUITE_P (Texts, NoteRanges,
                          ::testing::Values (RangeCase { "36-48", 36, 48 }, RangeCase { "C3-G3", 60, 67 },
                                             RangeCase { "C-2-C0", 0, 24 }, RangeCase { "C-1-C3", 12, 60 },
                                             RangeCase { "C3-C-1", 60, 12 }, RangeCase { "C-2", 0, 0 },
                                             RangeCase { "C#3", 61, 61 }, RangeCase { "C3-D3-E3", 60, 62 },
                                             RangeCase { "60", 60, 60 }),
                          qstest::PrintedCaseName());

//==============================================================================
/** A preset with one note mapping over C3..C4 whose binding writes the velocity into the bus. */
juce::String noteMapping (const juce::String& attributes)
{
    // With C3 as 60 the mapping covers keys 60 to 72, both ends included. The attributes decide
    // the event type, swallowing and whether it is enabled.
    return withMidi ("<note note=\"C3-C4\" " + attributes + ">" + busVolume + "</note>");
}

TEST (NoteMappings, NoteOnBindingsAreQueuedAndAppliedOnTheMessageThreadInOrder)
{
    BindingFixture fixture (noteMapping ("eventType=\"any\""));

    fixture.instrument.handleNoteOn (60, 0.5f, 10);
    // Velocity 0.25 arrives second, so it must be the one left on the bus after the drain.
    fixture.instrument.handleNoteOff (61, 0.25f, 20);

    EXPECT_EQ (busValue (fixture), -1.0) << "nothing is written where the key event arrives";

    fixture.instrument.applyQueuedBindings();

    EXPECT_DOUBLE_EQ (busValue (fixture), 0.25) << "the later application wins";
    // Both writes reach the tree through the undo manager; the queue does not merge them into the
    // last one.
    EXPECT_EQ (fixture.undoManager.getNumActionsInCurrentTransaction(), 2);
}

TEST (NoteMappings, TheDrainTimerAppliesQueuedBindings)
{
    BindingFixture fixture (noteMapping (""));

    fixture.instrument.handleNoteOn (64, 0.75f, 0);

    // Nothing here drains the queue by hand, so the write can only come from the instrument's own
    // timer while messages are pumped. 0.75 is exact in binary, so comparing with == is sound.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return busValue (fixture) == 0.75; }, 2000));
}

TEST (NoteMappings, KeysOutsideTheRangeFireNothing)
{
    BindingFixture fixture (noteMapping (""));

    // 59 and 73 are the keys directly below and above the range of 60 to 72.
    fixture.instrument.handleNoteOn (59, 0.5f, 0);
    fixture.instrument.handleNoteOn (73, 0.5f, 0);
    fixture.instrument.applyQueuedBindings();

    EXPECT_EQ (busValue (fixture), -1.0);
    EXPECT_FALSE (fixture.instrument.isNoteSwallowed (59));
}

struct SwallowCase
{
    const char* attributes;
    bool firesOnKeyDown;
    bool firesOnKeyUp;
    // Whether the key is reported as swallowed, which is separate from whether a binding fires.
    bool swallows;
};

std::ostream& operator<< (std::ostream& out, const SwallowCase& c)
{
    return out << c.attributes;
}

class NoteMappingFlags : public ::testing::TestWithParam<SwallowCase>
{
};

TEST_P (NoteMappingFlags, DecideWhatFiresAndWhatIsSwallowed)
{
    const auto& c = GetParam();
    BindingFixture fixture (noteMapping (c.attributes));

    // Key down and key up carry different velocities, so the value on the bus tells which of them
    // fired. If the key up does not fire, the bus keeps 0.5 or stays at -1.
    fixture.instrument.handleNoteOn (62, 0.5f, 0);
    fixture.instrument.applyQueuedBindings();
    EXPECT_EQ (busValue (fixture) == 0.5, c.firesOnKeyDown);

    fixture.instrument.handleNoteOff (62, 0.25f, 0);
    fixture.instrument.applyQueuedBindings();
    EXPECT_EQ (busValue (fixture) == 0.25, c.firesOnKeyUp);

    EXPECT_EQ (fixture.instrument.isNoteSwallowed (62), c.swallows);
    // Key 80 lies outside the range, so it is not swallowed whatever the flags say.
    EXPECT_FALSE (fixture.instrument.isNoteSwallowed (80));
}

// Without an event type both key down and key up fire. Swallowing needs an enabled mapping that
// answers key down: note_off with swallowNotes fires on release but swallows nothing, and a
// disabled mapping does neither.
INSTANTIATE_TEST_SUITE_P (Flags, NoteMappingFlags,
                          ::testing::Values (SwallowCase { "", true, true, false },
                                             SwallowCase { "swallowNotes=\"true\"", true, true, true },
                                             SwallowCase { "eventType=\"note_on\" swallowNotes=\"true\"", true, false, true },
                                             SwallowCase { "eventType=\"note_off\" swallowNotes=\"true\"", false, true, false },
                                             SwallowCase { "enabled=\"false\" swallowNotes=\"true\"", false, false, false }),
                          qstest::PrintedCaseName());

TEST (NoteMappings, EnablingADisabledMappingMakesItAnswerAtOnceWithTheSameBindings)
{
    BindingFixture fixture (noteMapping ("enabled=\"false\" swallowNotes=\"true\""));
    auto element = fixture.instrument.getMidiTree().getChild (0);
    const auto uid = element[QSIdentifiers::_uid].toString();

    // Only this property changes and no load is called. The checks below show that the mapping
    // keeps its uid and its single binding instead of gaining a second copy.
    element.setProperty (QSIdentifiers::enabled, true, nullptr);

    ASSERT_EQ (fixture.instrument.getNoteMappings().size(), 1u);
    EXPECT_EQ (fixture.instrument.getNoteMappings()[0]->uid, uid);
    EXPECT_EQ (fixture.instrument.getNoteMappings()[0]->bindings.size(), 1);
    EXPECT_TRUE (fixture.instrument.isNoteSwallowed (60));
}

TEST (NoteMappings, ReloadingTheMidiSectionKeepsEachMappingsIdentity)
{
    BindingFixture fixture (
        withMidi ("<note note=\"C3\">" + busVolume + busPan + "</note><note note=\"D3\">" + busVolume + "</note>"));
    const auto first = fixture.instrument.getNoteMappings()[0]->uid;
    const auto second = fixture.instrument.getNoteMappings()[1]->uid;

    // Loading twice would reveal bindings or mappings that pile up. The uid is also stored on the
    // element, which lets a new load give the same mapping the same identity.
    fixture.instrument.loadMidiMappings();
    fixture.instrument.loadMidiMappings();

    const auto& mappings = fixture.instrument.getNoteMappings();
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0]->uid, first);
    EXPECT_EQ (mappings[1]->uid, second);
    EXPECT_NE (first, second);
    EXPECT_EQ (mappings[0]->bindings.size(), 2);
    EXPECT_EQ (mappings[1]->bindings.size(), 1);
    EXPECT_EQ (fixture.instrument.getMidiTree().getChild (0)[QSIdentifiers::_uid].toString(), first);
}

TEST (NoteMappings, DeletingANoteElementRemovesItsMapping)
{
    BindingFixture fixture (noteMapping ("swallowNotes=\"true\""));

    // The removal goes through the undo manager so that the end of the test can put the element
    // back.
    fixture.instrument.getMidiTree().removeChild (0, &fixture.undoManager);

    EXPECT_TRUE (fixture.instrument.getNoteMappings().empty());
    EXPECT_FALSE (fixture.instrument.isNoteSwallowed (60));
    fixture.instrument.handleNoteOn (60, 0.5f, 0);
    fixture.instrument.applyQueuedBindings();
    EXPECT_EQ (busValue (fixture), -1.0);

    fixture.undoManager.undo();
    EXPECT_EQ (fixture.instrument.getNoteMappings().size(), 0u) << "a note element added back waits for the next load";
}

TEST (NoteMappings, RemovingABindingOfANoteElementTakesEffectAtOnce)
{
    BindingFixture fixture (withMidi ("<note note=\"C3\">" + busVolume + busPan + "</note>"));

    fixture.instrument.getMidiTree().getChild (0).removeChild (0, nullptr);

    ASSERT_EQ (fixture.instrument.getNoteMappings().size(), 1u);
    EXPECT_EQ (fixture.instrument.getNoteMappings()[0]->bindings.size(), 1);
}

TEST (NoteMappings, VelocityBindingsOfEveryVelocityElementAreKept)
{
    BindingFixture fixture (withMidi ("<velocity>" + busVolume + "<other/></velocity><velocity>" + busPan + "</velocity>"));

    // Velocity elements add up, unlike controller elements with the same number, where the last
    // one wins. The unknown child is not counted.
    EXPECT_EQ (fixture.instrument.getVelocityBindings()->size(), 2);
}

TEST (NoteMappings, UnloadForgetsEveryMappingAndWhatIsQueued)
{
    BindingFixture fixture (noteMapping ("swallowNotes=\"true\""));

    fixture.instrument.handleNoteOn (60, 0.5f, 0);
    // The key event is still queued at this point. If unloading left the queue alone, the drain
    // below would write 0.5 to the bus.
    fixture.instrument.unloadPreset();
    fixture.instrument.applyQueuedBindings();

    EXPECT_FALSE (fixture.instrument.isNoteSwallowed (60));
    EXPECT_EQ (busValue (fixture), -1.0);
}

TEST (NoteMappings, KeyEventsFromAnotherThreadMeetRebuildsSafely)
{
    BindingFixture fixture (noteMapping ("swallowNotes=\"true\""));
    auto element = fixture.instrument.getMidiTree().getChild (0);
    std::atomic<bool> running { true };
    std::atomic<int> swallowed { 0 };

    // Queues key events and reads the swallow state while the test thread switches the mapping on
    // and off and drains. The counter is atomic because both threads use it.
    std::thread audio (
        [&]
        {
            while (running.load())
            {
                fixture.instrument.handleNoteOn (60, 0.5f, 0);
                swallowed += fixture.instrument.isNoteSwallowed (60) ? 1 : 0;
            }
        });

    // Runs at least 200 rebuilds and goes on until the other thread has seen the key swallowed 100
    // times, so that both sides really overlap. The upper bound ends the loop even if that never
    // happens. Even passes enable the mapping and odd ones disable it.
    for (int i = 0; (i < 200 || swallowed.load() < 100) && i < 2000000; ++i)
    {
        element.setProperty (QSIdentifiers::enabled, i % 2 == 0, nullptr);
        fixture.instrument.applyQueuedBindings();
    }

    // Must come before the join, since the thread only leaves its loop once it sees false. The
    // last drain then applies what was queued after the final pass.
    running = false;
    audio.join();
    fixture.instrument.applyQueuedBindings();

    EXPECT_GT (swallowed.load(), 0);
    EXPECT_EQ (fixture.instrument.getNoteMappings().size(), 1u);
}
} // namespace

namespace
{
TEST (NoteMappings, AFullQueueDropsLaterApplicationsAndSaysHowMany)
{
    // The range covers all 128 keys, so each call below queues exactly one application.
    BindingFixture fixture (withMidi ("<note note=\"0-127\">" + busVolume + "</note>"));
    QSLogger::getInstance()->setThreshold (QSLogger::levelWarning);
    const auto capacity = QSBindingApplicationQueue::capacity;

    // Queues 10 more than fit. The loop does not return to the message loop, so the drain timer
    // cannot make room meanwhile. Velocities rise with i, which makes the last accepted event
    // recognisable by its value.
    for (int i = 0; i < capacity + 10; ++i)
        fixture.instrument.handleNoteOn (i % 128, (float) i / (float) (capacity + 10), 0);

    fixture.instrument.applyQueuedBindings();

    // The newest events are dropped, not the oldest, so the last one applied has index capacity -
    // 1. With a capacity of 1000, for example, that would be 999/1010. The division is done in
    // float and then widened, as in the loop, so the exact comparison holds.
    EXPECT_DOUBLE_EQ (busValue (fixture), (double) ((float) (capacity - 1) / (float) (capacity + 10)));
    EXPECT_FALSE (qstest::logLinesContaining ("10 note binding applications were dropped").isEmpty());
}
} // namespace
