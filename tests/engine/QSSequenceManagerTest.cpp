/*
 * Checks how named start and stop requests are assigned to a pool of sequence players. A request
 * is queued first and takes effect when the next block is processed, so the tests alternate
 * between issuing requests and rendering a block. They then look at the player states, the name
 * lookup and the MIDI events that the block produced. Transport stops, clearing and resetting are
 * compared by what they do to sounding notes and remembered names.
 */
#include "QSSequenceTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using qstest::makeSequence;

// The sequence has one note on its first step, lasting four steps. That is far longer than the few
// 64-sample blocks a test renders, so a note-off in the output comes from a stop and not from the
// note running out.
struct ManagerFixture
{
    ManagerFixture() { tempo.setSampleRate (44100.0); }

    // Queues a start and changes no player yet. It differs from stop in the flag after the
    // sequence alone, and the name is what ties the two together.
    void start (const juce::String& name) { manager.assignSequence (sequence, true, name, 1.0f, 0, 1.0f, 1, 0, true); }

    void stop (const juce::String& name) { manager.assignSequence (sequence, false, name, 1.0f, 0, 1.0f, 1, 0, true); }

    // Carries out the pending requests and renders. The buffer is new for each call, so event
    // counts refer to this block alone.
    juce::MidiBuffer block (int numSamples = 64)
    {
        juce::MidiBuffer midi;
        manager.processBlock (midi, numSamples);
        return midi;
    }

    // Declared before the manager, which is constructed with it; members are built in order of
    // declaration and destroyed in reverse.
    QSTempoManager tempo;
    QSSequenceManager manager { tempo };
    juce::ValueTree sequence = makeSequence ({ { 0, "60", 1.0, 4 } }, 16, 4.0);
};

TEST (SequenceManager, RequestsAreCarriedOutAtTheNextBlock)
{
    ManagerFixture fixture;

    fixture.start ("a");
    // Before a block has run, the request is merely counted as pending and the player is
    // untouched.
    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped);
    EXPECT_EQ (fixture.manager.getNumPendingRequests(), 1);

    const auto midi = fixture.block();

    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::playing);
    EXPECT_EQ (fixture.manager.findPlayer ("a"), 0);
    EXPECT_EQ (midi.getNumEvents(), 1) << "the first step falls on the block's first sample";
}

// Restarting does not reuse the player that has the name. It is still busy when the new one is
// chosen, so the sequence goes to player 1 and player 0 is stopped in the same block.
TEST (SequenceManager, StartingTheSameNameTwiceMovesItToTheNextIdlePlayer)
{
    ManagerFixture fixture;
    fixture.start ("a");
    fixture.block();

    fixture.start ("a");
    const auto midi = fixture.block();

    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped) << "stopped within the block";
    EXPECT_EQ (fixture.manager.getPlayerState (1), QSSequencePlayer::playing);
    EXPECT_EQ (fixture.manager.findPlayer ("a"), 1);

    // The first player ends its note, the second starts its own, both at the block's start.
    ASSERT_EQ (midi.getNumEvents(), 2);
    // Both events concern the same pitch at the same time, so their order matters: a note-off
    // after the note-on would cut the new note.
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOff());
    EXPECT_TRUE ((*++it).getMessage().isNoteOn());
}

// A stop is matched by name. With no player known as "b", the one playing "a" must neither stop
// nor lose its name.
TEST (SequenceManager, StopForAnUnmappedNameChangesNothing)
{
    ManagerFixture fixture;
    fixture.start ("a");
    fixture.block();

    fixture.stop ("b");
    fixture.block();

    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::playing);
    EXPECT_EQ (fixture.manager.findPlayer ("a"), 0);
}

TEST (SequenceManager, StopEndsTheNamedSequenceAndForgetsTheName)
{
    ManagerFixture fixture;
    fixture.start ("a");
    fixture.block();

    fixture.stop ("a");
    const auto midi = fixture.block();

    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped);
    // A name without a player is reported as -1.
    EXPECT_EQ (fixture.manager.findPlayer ("a"), -1);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOff());
}

// Idle players are taken in ascending order, so "p127" ends up on player 127. A further name is
// dropped and takes no player away from another sequence.
TEST (SequenceManager, WithEveryPlayerBusyANewNameNeitherPlaysNorMaps)
{
    ManagerFixture fixture;

    for (int i = 0; i < QSSequenceManager::numPlayers; ++i)
        fixture.start ("p" + juce::String (i));

    fixture.block();
    fixture.start ("extra");
    fixture.block();

    EXPECT_EQ (fixture.manager.findPlayer ("extra"), -1);
    EXPECT_EQ (fixture.manager.findPlayer ("p127"), 127);
}

TEST (SequenceManager, TransportStopStopsEverythingAndForgetsTheNames)
{
    ManagerFixture fixture;
    fixture.start ("a");
    fixture.start ("b");
    fixture.block();
    // The transport is set running first, so that the call below is a real change from playing to
    // stopped.
    fixture.tempo.setPlaying (true);

    fixture.tempo.setPlaying (false);

    // No block has run since the transport stopped, yet the stop is already requested and the
    // names are gone. The note-offs are left to the next block.
    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopRequested);
    EXPECT_EQ (fixture.manager.getPlayerState (1), QSSequencePlayer::stopRequested);
    EXPECT_EQ (fixture.manager.findPlayer ("a"), -1);

    // The name is no longer known, so this adds nothing; the block completes the stop requested by
    // the transport.
    fixture.stop ("a");
    fixture.block();
    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped);
}

TEST (SequenceManager, ClearStopsEveryPlayerWithNoteOffs)
{
    ManagerFixture fixture;
    fixture.start ("a");
    // Within one block, the second start moves "a" to player 1 and stops player 0 before it has
    // sounded. "b" then takes player 2, so three players were used and two notes are on.
    fixture.start ("a");
    fixture.start ("b");
    fixture.block();

    fixture.manager.clear();
    const auto midi = fixture.block();

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (fixture.manager.getPlayerState (i), QSSequencePlayer::stopped) << i;

    EXPECT_EQ (fixture.manager.findPlayer ("a"), -1);
    EXPECT_EQ (fixture.manager.findPlayer ("b"), -1);
    EXPECT_EQ (midi.getNumEvents(), 2) << "the two players that sounded end their notes";
}

// Clearing ends sounding notes with note-offs. A reset sends none and also lets go of the
// sequence, so whoever resets must silence the notes by other means.
TEST (SequenceManager, ResetMakesEveryPlayerIdleAtOnceWithoutNoteOffs)
{
    ManagerFixture fixture;
    fixture.start ("c");
    fixture.start ("d");
    fixture.block();

    fixture.manager.resetAll();
    const auto midi = fixture.block();

    EXPECT_EQ (midi.getNumEvents(), 0);
    EXPECT_EQ (fixture.manager.getPlayerState (0), QSSequencePlayer::stopped);
    EXPECT_EQ (fixture.manager.getPlayerState (1), QSSequencePlayer::stopped);
    EXPECT_EQ (fixture.manager.findPlayer ("c"), -1);
    EXPECT_EQ (fixture.manager.getPlayer (0)->getSequence(), nullptr);
}

// A reset carried out after the start would wipe the new name, so finding "after" proves that the
// order was kept.
TEST (SequenceManager, RequestsFromAnotherThreadArriveInOrder)
{
    ManagerFixture fixture;

    std::thread loader ([&] { fixture.manager.resetAll(); });
    // Joining before the start is queued fixes the order of the two requests; otherwise it would
    // depend on thread timing.
    loader.join();
    fixture.start ("after");
    fixture.block();

    EXPECT_EQ (fixture.manager.findPlayer ("after"), 0);
}
} // namespace
