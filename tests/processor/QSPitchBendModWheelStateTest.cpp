/*
 * Drives the pitch bend and mod wheel state from its two sources, MIDI in the block and moves by
 * the user, and checks the values it holds, what its listener hears and which events the block
 * ends up with. Moves by the user wait in a queue until the next processMidiBuffer call, which
 * writes them into the block as MIDI on channel 1. MIDI values map to -1..1 for the bend and 0..1
 * for the wheel.
 */
#include "processor/QSPitchBendModWheelState.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Keeps each notification as a channel and value pair in order of arrival, so tests can check the
// number of calls as well as their content.
struct RecordingListener : public QSPitchBendModWheelState::Listener
{
    void pitchBendChanged (int channel, float value) override { bends.push_back ({ channel, value }); }
    void modWheelChanged (int channel, float value) override { wheels.push_back ({ channel, value }); }

    std::vector<std::pair<int, float>> bends;
    std::vector<std::pair<int, float>> wheels;
};

// Copies the messages out with their sample positions, because the buffer's iterator only gives
// views into its own storage.
std::vector<std::pair<int, juce::MidiMessage>> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<std::pair<int, juce::MidiMessage>> events;

    for (const auto metadata : midi)
        events.emplace_back (metadata.samplePosition, metadata.getMessage());

    return events;
}

/** Waits (pumping messages) until the millisecond counter has moved on by at least ms. */
void waitMilliseconds (juce::uint32 ms)
{
    // Unsigned subtraction keeps the elapsed time right even when the counter wraps round to 0
    // during the wait.
    const auto start = juce::Time::getMillisecondCounter();
    qstest::pumpUntil ([&] { return juce::Time::getMillisecondCounter() - start >= ms; }, (int) ms + 2000);
}

class PitchBendModWheelStateTest : public ::testing::Test
{
protected:
    void SetUp() override { state.addListener (&listener); }
    // The state is handed a plain pointer, and the listener, declared last, is destroyed first, so
    // it is removed before either goes.
    void TearDown() override { state.removeListener (&listener); }

    QSPitchBendModWheelState state;
    RecordingListener listener;
};
} // namespace

TEST_F (PitchBendModWheelStateTest, StartsCentred)
{
    EXPECT_EQ (state.getPitchBend(), 0.0f);
    EXPECT_EQ (state.getModWheel(), 0.0f);
}

TEST_F (PitchBendModWheelStateTest, MidiPitchBendOfCentreIsNotExactlyZero)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (3, 8192), 10);
    state.processMidiBuffer (midi, 64);

    // The 14-bit range 0..16383 has its middle at 8191.5, between two positions, so 8192 gives
    // 16384 / 16383 - 1, about 0.000061, and not 0.
    const auto expected = 2.0f * 8192.0f / 16383.0f - 1.0f;
    EXPECT_FLOAT_EQ (state.getPitchBend(), expected);
    EXPECT_NEAR (state.getPitchBend(), 0.0000610, 1.0e-6);
    ASSERT_EQ (listener.bends.size(), 1u);
    EXPECT_EQ (listener.bends[0].first, 3);
}

TEST_F (PitchBendModWheelStateTest, UnchangedValueStaysInTheBlockButNotifiesNobody)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, 127), 6);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, 127), 7);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 20), 8);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 9);
    state.processMidiBuffer (midi, 64);

    // Repeats, the unrelated controller 7 and the note all stay in the buffer; only the
    // notifications are filtered.
    EXPECT_EQ (midi.getNumEvents(), 6);
    EXPECT_FLOAT_EQ (state.getPitchBend(), 1.0f);
    EXPECT_FLOAT_EQ (state.getModWheel(), 1.0f);
    ASSERT_EQ (listener.bends.size(), 1u);
    ASSERT_EQ (listener.wheels.size(), 1u);
    EXPECT_EQ (listener.wheels[0].first, 2);
}

TEST_F (PitchBendModWheelStateTest, SingleUserMoveLandsAtSampleZeroOnChannelOne)
{
    state.setPitchBendFromUser (0.0f); // equal to the current value: nothing
    state.setPitchBendFromUser (-1.0f);

    juce::MidiBuffer midi;
    state.processMidiBuffer (midi, 256);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].first, 0);
    EXPECT_TRUE (events[0].second.isPitchWheel());
    EXPECT_EQ (events[0].second.getChannel(), 1);
    // The bend -1..1 is scaled by (value + 1) * 16383 / 2, so -1 becomes wheel position 0.
    EXPECT_EQ (events[0].second.getPitchWheelValue(), 0);
    ASSERT_EQ (listener.bends.size(), 1u);
    EXPECT_EQ (listener.bends[0], std::make_pair (1, -1.0f));

    // The queue is emptied by the block.
    juce::MidiBuffer next;
    state.processMidiBuffer (next, 256);
    EXPECT_TRUE (next.isEmpty());
}

TEST_F (PitchBendModWheelStateTest, TwoMovesSpreadOverTheBlockInTheirOrder)
{
    state.setPitchBendFromUser (0.5f);
    // The gap has to be clearly measurable in milliseconds, since the distance between the two
    // events in the block comes from the time between the moves.
    waitMilliseconds (20);
    state.setPitchBendFromUser (0.75f);

    juce::MidiBuffer midi;
    state.processMidiBuffer (midi, 512);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].first, 0);
    // The oldest move opens the block and the newer one, made just before processing, lands near
    // its end. Real time decides the exact sample, so only a range is checked, with 511 as the
    // last valid position.
    EXPECT_GT (events[1].first, 400);
    EXPECT_LE (events[1].first, 511);
    // The conversion truncates: 1.5 * 8191.5 = 12287.25 gives 12287, and 1.75 * 8191.5 = 14335.125
    // gives 14335.
    EXPECT_EQ (events[0].second.getPitchWheelValue(), (int) (1.5f * 16383.0f * 0.5f));
    EXPECT_EQ (events[1].second.getPitchWheelValue(), (int) (1.75f * 16383.0f * 0.5f));

    // Following them changes nothing, so the strips are not told twice.
    EXPECT_EQ (listener.bends.size(), 2u);
}

TEST_F (PitchBendModWheelStateTest, ModWheelMoveBecomesController1)
{
    state.setModWheelFromUser (0.5f);

    juce::MidiBuffer midi;
    // A block of one sample leaves position 0 as the only valid place for the event.
    state.processMidiBuffer (midi, 1);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_TRUE (events[0].second.isControllerOfType (1));
    // 0.5 * 127 = 63.5 is truncated to 63.
    EXPECT_EQ (events[0].second.getControllerValue(), 63);
    EXPECT_EQ (events[0].second.getChannel(), 1);
    ASSERT_EQ (listener.wheels.size(), 1u);
    // The listener gets the user's exact 0.5 and not 63 / 127, about 0.496, which the rounded
    // controller event would give.
    EXPECT_EQ (listener.wheels[0], std::make_pair (1, 0.5f));
}

TEST_F (PitchBendModWheelStateTest, OutOfRangeUserValuesAreIgnored)
{
    state.setPitchBendFromUser (1.5f);
    state.setPitchBendFromUser (-1.01f);
    state.setModWheelFromUser (-0.1f);
    state.setModWheelFromUser (1.1f);
    // NaN compares false with everything, so a test for values below 0 or above 1 would let it
    // through; it has to be rejected as not being inside the range.
    state.setModWheelFromUser (std::numeric_limits<float>::quiet_NaN());

    juce::MidiBuffer midi;
    state.processMidiBuffer (midi, 64);

    EXPECT_TRUE (midi.isEmpty());
    EXPECT_TRUE (listener.bends.empty());
    EXPECT_TRUE (listener.wheels.empty());
}

TEST_F (PitchBendModWheelStateTest, MovesOlderThan500MsAreDroppedByANewMove)
{
    state.setModWheelFromUser (0.1f);
    state.setModWheelFromUser (0.2f);
    // The extra 100 ms puts both earlier moves clearly past the age limit before the next move
    // arrives.
    waitMilliseconds (QSPitchBendModWheelState::maximumUserEventAgeMs + 100);
    state.setModWheelFromUser (0.3f);

    juce::MidiBuffer midi;
    state.processMidiBuffer (midi, 128);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 1u);
    // With the two old moves gone, the new one is the oldest in the queue and so starts the block.
    EXPECT_EQ (events[0].first, 0);
    EXPECT_EQ (events[0].second.getControllerValue(), (int) (0.3f * 127.0f));
}

TEST_F (PitchBendModWheelStateTest, EmptyBlockStillTakesTheQueuedEvents)
{
    state.setPitchBendFromUser (0.25f);

    juce::MidiBuffer midi;
    // A length of 0 has no valid sample position and nothing to spread moves over, yet the move
    // must not be lost: it is written at position 0.
    state.processMidiBuffer (midi, 0);

    const auto events = eventsOf (midi);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].first, 0);
}
