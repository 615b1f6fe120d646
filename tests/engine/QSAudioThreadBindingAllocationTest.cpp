/*
 * Checks that work meant for the audio thread makes no heap allocation: running sequences,
 * queueing bindings from keys and controllers, and starting sequences from keys. The tests share
 * one pattern. Everything that may allocate, such as loading a preset or reserving MIDI space,
 * happens first; the counter is then open for an inner block that holds the calls under test, and
 * its result is copied out before the expectations run. Further checks show that the measured
 * calls had an effect.
 */
#include "QSAllocationCounter.h"
#include "QSSequenceTestSupport.h"

#include "core/QSIdentifiers.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"

#include <gtest/gtest.h>

namespace
{
TEST (AudioThreadBindings, PlayingSequencesAndCarryingOutRequestsAllocatesNothing)
{
    QSTempoManager tempo;
    QSSequenceManager manager (tempo);
    const auto sequence = qstest::makeSequence ({ { 0, "60", 0.8, 1 }, { 1, "64", 0.5, 2 }, { 3, "67", 1.0, 1 } }, 4, 16.0);

    // The assignments stay outside the counted block, since building the player names as
    // juce::String allocates.
    for (int i = 0; i < 8; ++i)
        manager.assignSequence (sequence, true, "s" + juce::String (i), 1.0f, i, 1.0f, 1 + i % 4, i * 10, i % 2 == 0);

    manager.assignSequence (sequence, false, "s3", 1.0f, 0, 1.0f, 1, 0, true);
    manager.clear();
    manager.assignSequence (sequence, true, "again", 1.0f, 0, 1.0f, 2, 0, true);

    juce::MidiBuffer midi;
    // Space is reserved up front so that adding events does not grow the buffer while the counter
    // is open. midi.clear() in the loop keeps this storage.
    midi.ensureSize (64 * 1024);
    size_t allocations = 0;
    int events = 0;
    {
        const qsalloc::ScopedAllocationCounter counter;

        for (int block = 0; block < 100; ++block)
        {
            midi.clear();
            manager.processBlock (midi, 512);
            events += midi.getNumEvents();

            // A tempo change halfway through the blocks is part of what must not allocate.
            if (block == 50)
                tempo.setBpm (140.0f);
        }

        allocations = counter.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    // Without this, a manager that plays nothing would pass with zero allocations.
    EXPECT_GT (events, 0);
}

TEST (AudioThreadBindings, KeyEventsQueueTheirBindingsWithoutAllocating)
{
    juce::UndoManager undoManager;
    QSInstrument instrument (&undoManager, juce::ValueTree (QSPresetDocument::rootType));
    instrument.refreshSectionTrees();
    instrument.unloadPreset();
    instrument.loadFromValueTree (juce::ValueTree::fromXml (R"(<QuorelSampler><buses><bus/></buses><midi>
        <note note="C2-C5" swallowNotes="true">
          <binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" translation="table" translationTable="0,0;0.5,1"/>
          <binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0"/>
        </note></midi></QuorelSampler>)"));

    size_t allocations = 0;
    int swallowed = 0;
    {
        const qsalloc::ScopedAllocationCounter counter;

        for (int note = 0; note < 128; ++note)
        {
            instrument.handleNoteOn (note, 0.5f, note);
            instrument.handleNoteOff (note, 0.0f, note);
            // Asked after the key-up, so the answer depends on the mapped key range and not on
            // whether the key is held.
            swallowed += instrument.isNoteSwallowed (note) ? 1 : 0;
        }

        allocations = counter.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    // C2 to C5 is three octaves with both ends included: 3 * 12 + 1 = 37 keys.
    EXPECT_EQ (swallowed, 37);

    // The queued changes are applied to the tree here, after the counter has closed, because this
    // part is not required to be free of allocations.
    instrument.applyQueuedBindings();
    EXPECT_DOUBLE_EQ ((double) instrument.getBusesTree().getChild (0)[QSIdentifiers::output1Volume], 0.0);
}
TEST (AudioThreadBindings, ControllersQueueTheirBindingsWithoutAllocating)
{
    juce::UndoManager undoManager;
    QSInstrument instrument (&undoManager, juce::ValueTree (QSPresetDocument::rootType));
    instrument.refreshSectionTrees();
    instrument.unloadPreset();
    instrument.loadFromValueTree (juce::ValueTree::fromXml (R"(<QuorelSampler><buses><bus/></buses>
        <tags><tag name="drums"/></tags><midi>
        <cc number="7"><binding level="instrument" type="amp" parameter="AMP_VOLUME" translation="linear"
                                translationOutputMin="0" translationOutputMax="1"/></cc>
        <cc number="11">
          <binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0" translation="linear" translationOutputMin="0" translationOutputMax="1"/>
          <binding level="tag" type="amp" parameter="TAG_VOLUME" identifier="drums" translation="fixed_value" translationValue="-6dB"/>
        </cc></midi></QuorelSampler>)"));

    size_t allocations = 0;
    {
        const qsalloc::ScopedAllocationCounter counter;

        for (int value = 0; value < 128; ++value)
            for (const auto controller : { 7, 11, 64, 300, -1 })
                instrument.queueControllerBindings (controller, value);

        allocations = counter.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_FLOAT_EQ (instrument.getVolume(), 1.0f) << "held from CC7 127 until the tree has it";

    instrument.applyQueuedBindings();
    // The last value sent was 127, which the linear translation maps to its output maximum of 1.
    EXPECT_DOUBLE_EQ ((double) instrument.getBusesTree().getChild (0)[QSIdentifiers::output1Volume], 1.0);
}

TEST (AudioThreadBindings, KeysStartAndStopTheirSequencesWithoutAllocating)
{
    juce::UndoManager undoManager;
    QSTempoManager tempo;
    // Declared before the instrument that is given its address, so it is destroyed after it.
    QSSequenceManager manager (tempo);
    QSInstrument instrument (&undoManager, juce::ValueTree (QSPresetDocument::rootType));
    instrument.setSequenceManager (&manager);
    instrument.refreshSectionTrees();
    instrument.unloadPreset();
    instrument.loadFromValueTree (juce::ValueTree::fromXml (R"(<QuorelSampler><midi>
        <note note="0-127"><binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="1"/></note>
        <note note="60-71"><binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0"
                                     seqTriggerBehavior="on" seqTransposeWithRootNote="60"/></note>
      </midi><noteSequences>
        <sequence rate="4" length="4"><note position="0" note="60" length="1"/></sequence>
        <sequence rate="16" length="2"><note position="0" note="48" length="1"/><note position="1" note="50"/></sequence>
      </noteSequences></QuorelSampler>)"));

    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    size_t allocations = 0;
    int noteOns = 0;
    {
        const qsalloc::ScopedAllocationCounter counter;

        for (int note = 0; note < 128; ++note)
        {
            midi.clear();
            instrument.handleNoteOn (note, 0.8f, note % 64);

            // Every third key is released again, 126 among them, while 127 (3 * 42 + 1) stays
            // down. The two findPlayer() checks at the end rely on this.
            if (note % 3 == 0)
                instrument.handleNoteOff (note, 0.0f, 100);

            manager.processBlock (midi, 128);

            // Reading the events is counted too. A note message has three bytes, which
            // juce::MidiMessage stores without a heap block.
            for (const auto event : midi)
                noteOns += event.getMessage().isNoteOn() ? 1 : 0;
        }

        allocations = counter.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (noteOns, 128) << "the keys' sequences play";
    // The player's name is made up of the key and the sequence index, so each key has its own
    // player for the same sequence.
    EXPECT_GE (manager.findPlayer ("MIDI_NOTE_127_SEQUENCE_1"), 0);
    EXPECT_EQ (manager.findPlayer ("MIDI_NOTE_126_SEQUENCE_1"), -1) << "its key-up stopped it";
}
} // namespace
