/*
 * Drives note sequences through bindings and checks which player runs, under which name and with
 * which transposition and velocity. Keys, UI buttons or directly applied bindings ask for a start
 * or stop, and the effect shows once block() has applied the queued bindings and let the sequence
 * manager process a block. Players are looked up by name for as long as they run, and by index
 * after that.
 */
#include "QSBindingTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSSequenceManager.h"

#include <gtest/gtest.h>

namespace
{
// The <other> element stands between the sequences to show that seqIndex counts <sequence>
// elements alone: index 2 is "third" with note 60, and would be "second" with note 50 if <other>
// counted. The notes 48, 50 and 60 tell the three sequences apart in the output.
const char* const sequencesXml = R"(<QuorelSampler>
  <midi>
    <note note="36-96">
      <binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="2"/>
    </note>
    <note note="20" enabled="false">
      <binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0" seqTriggerBehavior="on"/>
    </note>
  </midi>
  <noteSequences>
    <sequence name="first" rate="4" length="4"><note position="0" note="48" length="1"/></sequence>
    <other/>
    <sequence name="second" rate="4" length="4"><note position="0" note="50" length="1"/></sequence>
    <sequence name="third" rate="4" length="4"><note position="0" note="60" length="1"/></sequence>
  </noteSequences>
</QuorelSampler>)";

struct SequenceBindingFixture : public qstest::BindingFixture
{
    SequenceBindingFixture() : BindingFixture (sequencesXml) { instrument.setSequenceManager (&manager); }

    // Bindings are applied before the manager runs, so a start or stop that they request takes
    // effect in this same block of 64 samples. Swapping the two calls would delay it to the next
    // block.
    juce::MidiBuffer block()
    {
        instrument.applyQueuedBindings();
        juce::MidiBuffer midi;
        manager.processBlock (midi, 64);
        return midi;
    }

    // Gives -1 when the block holds no note-on; a note-on with velocity 0 counts as a note-off
    // here, as JUCE treats it by default.
    static int firstNote (const juce::MidiBuffer& midi)
    {
        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn())
                return metadata.getMessage().getNoteNumber();

        return -1;
    }

    // Must stay declared before the manager, which is initialised from it, since members are built
    // in order of declaration.
    QSTempoManager tempo;
    QSSequenceManager manager { tempo };
};

TEST (SequenceBindings, KeyDownStartsTheSequenceUnderTheKeysNameAndKeyUpStopsIt)
{
    SequenceBindingFixture fixture;

    fixture.instrument.handleNoteOn (60, 1.0f, 0);
    const auto started = fixture.block();

    // The name is made of the key and the seqIndex. The index is kept because the name is gone
    // after the stop, while the player's state can still be asked for by index.
    const auto player = fixture.manager.findPlayer ("MIDI_NOTE_60_SEQUENCE_2");
    ASSERT_GE (player, 0);
    EXPECT_EQ (fixture.manager.getPlayerState (player), QSSequencePlayer::playing);
    EXPECT_EQ (SequenceBindingFixture::firstNote (started), 60) << "the third sequence, the <other> not counted";

    fixture.instrument.handleNoteOff (60, 0.0f, 0);
    fixture.block();

    EXPECT_EQ (fixture.manager.findPlayer ("MIDI_NOTE_60_SEQUENCE_2"), -1);
    EXPECT_EQ (fixture.manager.getPlayerState (player), QSSequencePlayer::stopped);
}

TEST (SequenceBindings, TriggerOnRestartsTheSequenceOnKeyUp)
{
    SequenceBindingFixture fixture;
    // The second <note> is disabled in the XML so that it stays out of the other tests; key 20
    // responds only after this.
    fixture.instrument.getMidiTree().getChild (1).setProperty (QSIdentifiers::enabled, true, nullptr);

    fixture.instrument.handleNoteOn (20, 1.0f, 0);
    fixture.block();
    fixture.instrument.handleNoteOff (20, 0.0f, 0);
    fixture.block();

    EXPECT_EQ (fixture.manager.findPlayer ("MIDI_NOTE_20_SEQUENCE_0"), 1) << "stopped on the first player, started on the next";
    EXPECT_EQ (fixture.manager.getPlayerState (1), QSSequencePlayer::playing);
}

TEST (SequenceBindings, ControlStartsUnderTheBindingsNameTransposedFromTheRootNote)
{
    SequenceBindingFixture fixture;

    fixture.apply (R"(level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0" translationValue="200"
                      seqTransposeWithRootNote="60" seqPlayerIdentifier="pad")",
                   1.0);
    fixture.block();

    const auto index = fixture.manager.findPlayer ("pad");
    ASSERT_GE (index, 0);
    // 67 is 127 - 60: the translated value 200 is held to the highest MIDI note before the root
    // note is subtracted.
    EXPECT_EQ (fixture.manager.getPlayer (index)->getTranspose(), 67);
}

TEST (SequenceBindings, VelocityTracksTheInputByTheBindingsAmount)
{
    SequenceBindingFixture fixture;
    const juce::String binding =
        R"(level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0" seqTrackMidiInputVelocity="0.5" seqPlayerIdentifier="v")";

    fixture.apply (binding, 0.2);
    fixture.block();

    // With amount 0.5 and input 0.2 the scale is 1 - 0.5 * (1 - 0.2) = 0.6, so an amount of 0
    // would leave the velocity unscaled.
    EXPECT_FLOAT_EQ (fixture.manager.getPlayer (fixture.manager.findPlayer ("v"))->getVelocityScale(), 0.6f);
}

TEST (SequenceBindings, TriggerOffOnlyStopsAndAllNotesOffClearsEverything)
{
    SequenceBindingFixture fixture;
    const juce::String start =
        R"(level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0" seqPlayerIdentifier="s")";

    fixture.apply (start, 1.0);
    fixture.block();
    // The appended text begins with a blank, which keeps the new attribute apart from the one
    // before it. The player name stays "s", so this binding addresses the player started above.
    fixture.apply (juce::String (start) + R"( seqTriggerBehavior="off")", 1.0);
    fixture.block();
    EXPECT_EQ (fixture.manager.findPlayer ("s"), -1);

    fixture.apply (start, 1.0);
    fixture.block();
    ASSERT_GE (fixture.manager.findPlayer ("s"), 0);

    fixture.apply (R"(level="instrument" type="amp" parameter="ALL_NOTES_OFF")", 1.0);
    fixture.block();
    EXPECT_EQ (fixture.manager.findPlayer ("s"), -1);
}

TEST (SequenceBindings, MissingSequenceStartsNothing)
{
    SequenceBindingFixture fixture;

    // The sequences have indices 0 to 2, so 3 is one past the last, and the second binding names
    // no index at all. No block is run, because processing could empty the queue that is checked
    // here.
    fixture.apply (R"(level="instrument" type="note_sequence" parameter="VALUE" seqIndex="3" seqPlayerIdentifier="x")", 1.0);
    fixture.apply (R"(level="instrument" type="note_sequence" parameter="VALUE" seqPlayerIdentifier="y")", 1.0);

    EXPECT_EQ (fixture.manager.getNumPendingRequests(), 0);
}

TEST (SequenceBindings, ABindingWithoutPlayerNameStopsWhatItStarted)
{
    SequenceBindingFixture fixture;
    auto tab = juce::ValueTree (QSIdentifiers::tab);
    fixture.instrument.getUiTree().appendChild (tab, nullptr);
    auto button = qstest::treeFromXml (R"(<button><state/><state>
        <binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0"/></state></button>)");
    tab.appendChild (button, nullptr);

    button.setProperty (QSIdentifiers::value, 1, nullptr);
    fixture.block();
    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::playing);

    // Setting a property to the value it already has notifies nobody, so the button must leave
    // state 1 before it can enter it again. Both changes fall before one block, which then has to
    // stop player 0 and start player 1.
    button.setProperty (QSIdentifiers::value, 0, nullptr);
    button.setProperty (QSIdentifiers::value, 1, nullptr);
    fixture.block();

    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped) << "the same name stopped the first run";
    EXPECT_EQ (fixture.manager.getPlayerState (1), QSSequencePlayer::playing);
}
} // namespace
