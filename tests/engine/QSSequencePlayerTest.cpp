/*
 * Checks the timing and content of the MIDI a single sequence player produces. Tests start a
 * sequence, render a span of samples in blocks and compare the collected events, whose times count
 * on from one render to the next. A step lasts sampleRate * 60 / bpm / (rate * playbackRate)
 * samples, and most expected times follow from that. Stop requests take effect in the next block,
 * whereas a reset acts at once.
 */
#include "QSSequenceTestSupport.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace
{
using qstest::collectEvents;
using qstest::makeSequence;
using qstest::noteOnTimes;
using qstest::SequenceEvent;

// A player with its own tempo source. The defaults of 44.1 kHz and 120 bpm give 22050 samples per
// beat, and 5512.5 per step at rate 4.
struct PlayerFixture
{
    explicit PlayerFixture (double sampleRate = 44100.0, float bpm = 120.0f)
    {
        tempo.setSampleRate (sampleRate);
        tempo.setBpm (bpm);
    }

    // Puts the parameters that tests vary most in front and reorders them for the player's own
    // start. A new Sequence is built from the element each time.
    void start (const juce::ValueTree& element, int loopMode = 1, int offset = 0, int transpose = 0, float velocity = 1.0f,
                float playbackRate = 1.0f, bool followTempo = true)
    {
        player.start (new QSSequencePlayer::Sequence (element), playbackRate, transpose, velocity, loopMode, offset, followTempo);
    }

    // Renders in blocks and returns the events with times measured from the fixture's first
    // sample. After 1000 rendered samples, an event at the start of the next block has time 1000,
    // not 0.
    std::vector<SequenceEvent> render (int numSamples, int blockSize = 512)
    {
        auto events = collectEvents ([this] (juce::MidiBuffer& midi, int n) { player.processBlock (midi, n); }, numSamples,
                                     blockSize, rendered);
        rendered += numSamples;
        return events;
    }

    QSTempoManager tempo;
    QSSequencePlayer player { tempo };
    // Samples rendered so far, used as the time offset of the next render.
    juce::int64 rendered = 0;
};

/** One note on every step, so each note-on marks a step. */
juce::ValueTree everyStep (int length)
{
    auto sequence = makeSequence ({}, length);

    for (int i = 0; i < length; ++i)
    {
        juce::ValueTree note ("note");
        note.setProperty ("position", i, nullptr);
        // The pitch encodes the step number, which playedPositions turns back by subtracting 40.
        note.setProperty ("note", 40 + i, nullptr);
        sequence.appendChild (note, nullptr);
    }

    return sequence;
}

// Lists the steps in the order they sounded. Note-offs are left out, as each would count its step
// a second time.
std::vector<int> playedPositions (const std::vector<SequenceEvent>& events)
{
    std::vector<int> positions;

    for (const auto& e : events)
        if (e.isNoteOn)
            positions.push_back (e.note - 40);

    return positions;
}

// Steps start at whole samples, rounded down from multiples of 5512.5: 0, 5512, 11025, 16537. The
// gaps therefore alternate, beginning with the shorter. Rounding the length once would instead
// drift by half a sample per step.
TEST (SequencePlayer, StepsOfAFractionalLengthFallAlternately5512And5513SamplesApart)
{
    PlayerFixture fixture;
    fixture.start (everyStep (16).setProperty ("rate", 4, nullptr));

    // A block of 300 does not divide the step length, so steps fall at varying places within
    // blocks.
    const auto times = noteOnTimes (fixture.render (6 * 5513, 300));

    ASSERT_GE (times.size(), 6u);
    EXPECT_FLOAT_EQ (fixture.player.getSamplesPerStep(), 5512.5f);
    EXPECT_EQ (times[0], 0);

    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ (times[i] - times[i - 1], i % 2 == 1 ? 5512 : 5513) << i;
}

TEST (SequencePlayer, NoteStartsAtTheGivenOffsetWithRoundedVelocityAndEndsTwoStepsLater)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "C3", 0.5, 2 } }, 16, 4.0), 1, 100);

    const auto events = fixture.render (20000);

    ASSERT_EQ (events.size(), 2u);
    // Velocity 0.5 of 127 is 63.5 and rounds up to 64. The extra parentheses keep the commas in
    // the braces from splitting the macro's arguments.
    EXPECT_EQ (events[0], (SequenceEvent { 100, true, 60, 64 }));
    EXPECT_FALSE (events[1].isNoteOn);
    EXPECT_EQ (events[1].note, 60);
    // The start offset shifts the note-off along with the note-on, so the two steps are counted
    // from sample 100.
    EXPECT_EQ (events[1].time, 100 + 5512 + 5513);
}

// In MIDI, a note-on with velocity zero is commonly taken as a note-off. The player must
// nevertheless send it as the start and follow it with a separate end.
TEST (SequencePlayer, VelocityZeroStillSendsANoteOnAndLaterANoteOff)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "62", 0.0, 1 } }, 16, 4.0));

    const auto events = fixture.render (6000);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0], (SequenceEvent { 0, true, 62, 0 }));
    EXPECT_EQ (events[1], (SequenceEvent { 5512, false, 62, 0 }));
}

// The pitch is already sounding when the second note arrives, so it is ended first and then
// started again. The final note-off comes after one step, the second note's length, and not after
// the first note's four.
TEST (SequencePlayer, SecondNoteOnTheSameStepRestartsTheNoteWithItsOwnLength)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "60", 1.0, 4 }, { 0, "60", 1.0, 1 } }, 16, 4.0));

    const auto events = fixture.render (12000);

    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0], (SequenceEvent { 0, true, 60, 127 }));
    EXPECT_EQ (events[1], (SequenceEvent { 0, false, 60, 0 }));
    EXPECT_EQ (events[2], (SequenceEvent { 0, true, 60, 127 }));
    EXPECT_EQ (events[3], (SequenceEvent { 5512, false, 60, 0 }));
}

// Transposing by 12 turns 120 into 132, above the highest MIDI note, so it is dropped and not
// clamped. 115 becomes 127 and still plays.
TEST (SequencePlayer, TransposedNotesOutsideTheKeyboardAreSkipped)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "120", 1.0, 1 }, { 0, "115", 1.0, 1 } }, 16, 4.0), 1, 0, 12);

    const auto events = fixture.render (100);

    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].note, 127);
}

// A loop mode, a sequence length and the steps expected to sound during a little under seven full
// step lengths.
struct LoopCase
{
    int loopMode;
    int length;
    std::vector<int> positions;
};

std::ostream& operator<< (std::ostream& out, const LoopCase& c)
{
    return out << "mode " << c.loopMode << ", length " << c.length;
}

class SequenceLoopModes : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P (SequenceLoopModes, VisitTheStepsInOrder)
{
    const auto& c = GetParam();
    PlayerFixture fixture;
    // setProperty returns the tree itself, so the rate can be added while passing the sequence on.
    fixture.start (everyStep (c.length).setProperty ("rate", 4, nullptr), c.loopMode);

    // Seven steps of 5512.5 samples, and a little.
    const auto positions = playedPositions (fixture.render (7 * 5513 - 200, 256));

    // The seventh step starts at sample 33075 and an eighth would start at 38587. The 38391
    // rendered samples lie between, so a repeating mode gives exactly seven steps.
    EXPECT_EQ (positions, c.positions);
}

// With four steps, mode 0 plays through once, mode 1 repeats forwards and mode 2 goes from step 0
// to the last and then downwards. With two steps, modes 0, 2 and 4 all alternate. Mode 4 picks at
// random without repeating a step, and with two steps that leaves one choice, so its order can be
// predicted.
INSTANTIATE_TEST_SUITE_P (Modes, SequenceLoopModes,
                          ::testing::Values (LoopCase { 0, 4, { 0, 1, 2, 3 } }, LoopCase { 1, 4, { 0, 1, 2, 3, 0, 1, 2 } },
                                             LoopCase { 2, 4, { 0, 3, 2, 1, 0, 3, 2 } },
                                             LoopCase { 0, 2, { 0, 1, 0, 1, 0, 1, 0 } },
                                             LoopCase { 2, 2, { 0, 1, 0, 1, 0, 1, 0 } },
                                             LoopCase { 4, 2, { 0, 1, 0, 1, 0, 1, 0 } }),
                          qstest::PrintedCaseName());

TEST (SequencePlayer, RandomWithoutRepeatNeverPlaysAStepTwiceInARow)
{
    PlayerFixture fixture;
    // Rate 64 makes a step about 344.5 samples long, so one second holds some 128 steps. That many
    // picks from five steps would almost certainly show a repeat if repeats were possible.
    fixture.start (everyStep (5).setProperty ("rate", 64, nullptr), 4);

    const auto positions = playedPositions (fixture.render (44100));

    ASSERT_GT (positions.size(), 100u);

    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_NE (positions[i], positions[i - 1]);
}

// The note lasts eight steps and is still sounding after 1000 samples. The stop is first a
// request; the next block sends the note-off on its first sample and makes the player idle.
TEST (SequencePlayer, StopRequestEndsSoundingNotesAtTheStartOfTheNextBlock)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "60", 1.0, 8 } }, 16, 4.0));
    fixture.render (1000);

    fixture.player.stop();
    EXPECT_EQ (fixture.player.getState(), QSSequencePlayer::stopRequested);
    const auto events = fixture.render (512);

    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0], (SequenceEvent { 1000, false, 60, 0 }));
    EXPECT_EQ (fixture.player.getState(), QSSequencePlayer::stopped);
    EXPECT_TRUE (fixture.render (40000).empty());
}

// The sounding note gets no note-off, and no block is needed for the state to change. Loop mode
// and transposition were started with other values, so the checks show that they return to their
// defaults.
TEST (SequencePlayer, ResetStopsAtOnceWithoutNoteOffs)
{
    PlayerFixture fixture;
    fixture.start (makeSequence ({ { 0, "60", 1.0, 8 } }, 16, 4.0), 3, 0, 5, 0.5f);
    fixture.render (1000);

    fixture.player.reset();

    EXPECT_EQ (fixture.player.getState(), QSSequencePlayer::stopped);
    EXPECT_EQ (fixture.player.getSequence(), nullptr);
    EXPECT_EQ (fixture.player.getLoopMode(), 1);
    EXPECT_EQ (fixture.player.getTranspose(), 0);
    EXPECT_TRUE (fixture.render (1000).empty());
}

TEST (SequencePlayer, FollowingPlayersTakeTheHostTempoOthersStayAt120)
{
    PlayerFixture fixture (48000.0, 60.0f);
    // Both players share one tempo source; they differ in the last argument of start, which tells
    // whether to follow it.
    QSSequencePlayer fixed (fixture.tempo);

    fixture.start (everyStep (4));
    fixed.start (new QSSequencePlayer::Sequence (everyStep (4)), 1.0f, 0, 1.0f, 1, 0, false);

    // At 60 bpm a beat lasts one second, 48000 samples. The fixed player counts with 120 bpm and
    // gets half of that.
    EXPECT_FLOAT_EQ (fixture.player.getSamplesPerStep(), 48000.0f);
    EXPECT_FLOAT_EQ (fixed.getSamplesPerStep(), 24000.0f);

    // The tempo changes while both are playing, and the following player's step length changes
    // with it.
    fixture.tempo.setBpm (120.0f);
    EXPECT_FLOAT_EQ (fixture.player.getSamplesPerStep(), 24000.0f);
    EXPECT_FLOAT_EQ (fixed.getSamplesPerStep(), 24000.0f);
}

TEST (SequencePlayer, PlaybackRateAndALiveRateChangeShortenTheSteps)
{
    PlayerFixture fixture;
    auto element = everyStep (8);
    fixture.start (element, 1, 0, 0, 1.0f, 2.0f);

    EXPECT_FLOAT_EQ (fixture.player.getSamplesPerStep(), 11025.0f);

    // The element is a handle to the node the sequence was built from, so the edit reaches the
    // running player. The new length is read after a block has been rendered: 22050 / (2 * 2) =
    // 5512.5.
    element.setProperty ("rate", 2, nullptr);
    fixture.render (64);
    EXPECT_FLOAT_EQ (fixture.player.getSamplesPerStep(), 5512.5f);
}

// Notes keep the order of the element, so index 0 is the note at position 3. C#3 is read as 61,
// velocity and length are limited to their maxima, and text that is no note name gives -1.
TEST (SequencePlayer, NoteNamesAndClampsAreReadOnceAtStart)
{
    const auto element = makeSequence ({ { 3, "C#3", 2.0, 20000 }, { 1, "abc", 1.0, 1 } });
    const QSSequencePlayer::Sequence sequence (element);

    ASSERT_EQ (sequence.getNotes().size(), 2u);
    EXPECT_EQ (sequence.getNotes()[0].note, 61);
    EXPECT_FLOAT_EQ (sequence.getNotes()[0].velocity, 1.0f);
    EXPECT_EQ (sequence.getNotes()[0].length, QSSequencePlayer::maximumNoteLength);
    EXPECT_EQ (sequence.getNotes()[1].note, -1);
}
} // namespace

namespace
{
// One combination of sample rate, tempo and rates, with the step length in samples expected from
// it.
struct TempoCase
{
    double sampleRate;
    float bpm;
    double rate;
    float playbackRate;
    double expectedStep;
};

std::ostream& operator<< (std::ostream& out, const TempoCase& c)
{
    return out << c.bpm << " bpm at " << c.sampleRate << " Hz, rate " << c.rate << " x " << c.playbackRate;
}

class SequenceTempos : public ::testing::TestWithParam<TempoCase>
{
};

TEST_P (SequenceTempos, StepsFollowTheTempoToTheSample)
{
    const auto& c = GetParam();
    PlayerFixture fixture (c.sampleRate, c.bpm);
    fixture.start (everyStep (16).setProperty ("rate", c.rate, nullptr), 1, 0, 0, 1.0f, c.playbackRate);

    // Nine and a half steps contain the starts of steps 0 to 9, which is ten note-ons. The spare
    // half step keeps rounding from adding or losing one.
    const auto times = noteOnTimes (fixture.render ((int) (c.expectedStep * 9.5), 480));

    ASSERT_EQ (times.size(), 10u);

    // Each step lands on the sample its exact start falls in or the one after: no drift builds up.
    for (size_t i = 0; i < times.size(); ++i)
    {
        // The exact start is multiplied out from zero for each step, so an error that builds up
        // from step to step would leave the window.
        const auto exact = c.expectedStep * (double) i;
        EXPECT_GE ((double) times[i], std::floor (exact) - 1.0) << i;
        EXPECT_LE ((double) times[i], std::ceil (exact) + 1.0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Tempos, SequenceTempos,
                          ::testing::Values (TempoCase { 44100.0, 120.0f, 4.0, 1.0f, 5512.5 },
                                             TempoCase { 48000.0, 140.0f, 1.0, 1.0f, 48000.0 * 60.0 / 140.0 },
                                             TempoCase { 48000.0, 90.0f, 2.0, 1.5f, 48000.0 * 60.0 / 90.0 / 3.0 },
                                             TempoCase { 96000.0, 200.0f, 8.0, 0.5f, 96000.0 * 60.0 / 200.0 / 4.0 }),
                          qstest::PrintedCaseName());
} // namespace
