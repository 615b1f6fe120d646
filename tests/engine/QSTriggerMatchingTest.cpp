/*
 * Asks loaded sample sounds directly whether they answer a given note or controller event. A test
 * loads a preset built from sample elements and then queries a sound through matches or
 * matchesController. The answer depends on the sound's attributes and also on state kept in the
 * sampler, such as controller values and round robin positions, so a test sets that state before
 * it asks. A parameterised table covers single attributes, and the tests after it cover shared
 * state, controller ranges and the exact borders of velocity layers.
 */
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSMPESamplerVoice.h"
#include "support/QSTestNames.h"

using qstest::presetWith;

namespace
{
// One row of the table: a sample's attributes, the note event put to it and the expected answer.
// Velocity runs from 0 to 1, and trigger is the numeric code of the event, where the rows use 1
// for attack, 2 for release and 4 for first.
struct MatchCase
{
    const char* attributes;
    int note;
    float velocity;
    int trigger;
    // Notes down when the event arrives. Each must lie in 0..127, since it indexes a 128-entry
    // array directly.
    std::vector<int> held;
    bool expected;
    const char* label;
};

// GoogleTest prints parameters through this operator, so a failure shows the label instead of the
// raw bytes of the struct.
std::ostream& operator<< (std::ostream& stream, const MatchCase& c)
{
    return stream << c.label;
}

class QSTriggerMatchingTest : public qstest::SamplerFixture, public ::testing::WithParamInterface<MatchCase>
{
protected:
    // Turns the list of held notes into the flag array that the sound's own matches expects. With
    // the default empty list no note counts as held, which is what the tests without legato or
    // previous-note conditions need.
    bool matches (const QSSamplerSound& s, int note, float velocity, int trigger, const std::vector<int>& held = {})
    {
        bool heldNotes[128] {};
        for (auto n : held)
            heldNotes[n] = true;
        return s.matches (sampler, 1, note, velocity, trigger, heldNotes);
    }
};
} // namespace

TEST_P (QSTriggerMatchingTest, NoteEventMatchesAsTheAttributesSay)
{
    const auto& c = GetParam();
    // The attribute text goes unchanged into the element, so an empty string gives a sample with
    // default settings.
    load (presetWith (juce::String ("<sample ") + c.attributes + "/>"));
    EXPECT_EQ (matches (sound(), c.note, c.velocity, c.trigger, c.held), c.expected) << c.attributes;
}

// Velocity rows sit close to a border: 0.5 is 63.5 of 127 and still belongs to a layer ending at
// 63, while 0.51 is about 64.8 and does not. With loVel 100 above hiVel 50 the layer shrinks to
// velocity 100 alone, so 100.5 matches and 101 does not. Legato intervals are the new note minus
// the held one: 62 after 60 is 2, 62 after 64 is -2.
INSTANTIATE_TEST_SUITE_P (
    Table, QSTriggerMatchingTest,
    ::testing::Values (MatchCase { "", 60, 0.5f, 1, {}, true, "attackDefault" },
                       MatchCase { "", 60, 0.5f, 2, {}, false, "attackSoundNotOnRelease" },
                       MatchCase { "trigger=\"release\"", 60, 0.5f, 1, {}, false, "releaseSoundNotOnAttack" },
                       MatchCase { "trigger=\"release\"", 60, 0.5f, 2, {}, true, "releaseSoundOnRelease" },
                       MatchCase { "enabled=\"0\"", 60, 0.5f, 1, {}, false, "disabled" },
                       MatchCase { "loNote=\"61\"", 60, 0.5f, 1, {}, false, "outsideNoteRange" },
                       MatchCase { "loVel=\"0\" hiVel=\"63\"", 60, 0.0f, 1, {}, true, "velocityZero" },
                       MatchCase { "loVel=\"0\" hiVel=\"63\"", 60, 0.5f, 1, {}, true, "velocityHalf" },
                       MatchCase { "loVel=\"0\" hiVel=\"63\"", 60, 0.51f, 1, {}, false, "velocityAboveRange" },
                       MatchCase { "", 60, 1.0f, 1, {}, true, "velocityFull" },
                       MatchCase { "loVel=\"100\" hiVel=\"50\"", 60, 100.5f / 127.0f, 1, {}, true, "invertedVelocityInside" },
                       MatchCase { "loVel=\"100\" hiVel=\"50\"", 60, 101.0f / 127.0f, 1, {}, false, "invertedVelocityUpperEnd" },
                       MatchCase { "loCC1=\"64\"", 60, 0.5f, 1, {}, false, "controllerConditionBeforeAnyValue" },
                       MatchCase { "previousNotes=\"C3\"", 62, 0.5f, 1, {}, false, "previousNoteNotHeld" },
                       MatchCase { "previousNotes=\"C3\"", 62, 0.5f, 1, { 60 }, true, "previousNoteHeld" },
                       MatchCase { "previousNote=\"61\"", 62, 0.5f, 1, { 60 }, false, "otherNoteHeld" },
                       MatchCase { "legatoInterval=\"2\"", 62, 0.5f, 1, { 60 }, true, "legatoUp" },
                       MatchCase { "legatoInterval=\"2\"", 62, 0.5f, 1, { 64 }, false, "legatoUpWrongNote" },
                       MatchCase { "legatoInterval=\"-2\"", 62, 0.5f, 1, { 64 }, true, "legatoDown" },
                       MatchCase { "legatoInterval=\"0\"", 62, 0.5f, 1, { 62 }, true, "legatoSameNote" },
                       MatchCase { "trigger=\"first\"", 60, 0.5f, 4, {}, true, "firstTrigger" },
                       MatchCase { "trigger=\"legato\"", 60, 0.5f, 1, {}, false, "legatoSoundNotOnAttack" }),
    qstest::PrintedCaseName());

// A condition on a controller compares against the value written last, whichever channel it came
// from, while the sampler still keeps a separate row for each of the two channels used.
TEST_F (QSTriggerMatchingTest, ControllerConditionFollowsTheLastValueOnAnyChannel)
{
    load (presetWith ("<sample loCC1=\"64\"/>"));

    sampler.setControllerValue (3, 1, 64);
    EXPECT_TRUE (matches (sound(), 60, 0.5f, 1));
    // Channel 3 still holds 64 here, so the refusal shows that the later 63 decides.
    sampler.setControllerValue (5, 1, 63);
    EXPECT_FALSE (matches (sound(), 60, 0.5f, 1));
    sampler.setControllerValue (5, 1, 127);
    EXPECT_TRUE (matches (sound(), 60, 0.5f, 1));
    // The writes on channel 5 must leave channel 3's own row alone.
    EXPECT_EQ (sampler.getControllerStateRow (3)[1], 64);
}

TEST_F (QSTriggerMatchingTest, DisabledTagBlocksNotesButNotControllerTriggers)
{
    load (presetWith ("<sample tags=\"pad\" onLoCC64=\"0\" onHiCC64=\"127\"/>"));
    const auto tag = instrument.findTagIndex ("pad");
    // The index is used for getTag below, so the test stops here if the tag was not found.
    ASSERT_GE (tag, 0);

    EXPECT_TRUE (matches (sound(), 60, 0.5f, 1));
    // A ValueTree is a handle to shared data, so setting the property on this temporary copy
    // changes the instrument's own tag node. The assertion after it confirms that the tag has
    // noticed.
    juce::ValueTree (instrument.getTag (tag)->getNode()).setProperty (QSIdentifiers::enabled, false, nullptr);
    ASSERT_FALSE (instrument.getTag (tag)->isEnabled());

    EXPECT_FALSE (matches (sound(), 60, 0.5f, 1));
    EXPECT_TRUE (sound().matchesController (sampler, 1, 64, 0));
    EXPECT_TRUE (sound().matchesController (sampler, 1, 64, 127));
    EXPECT_FALSE (sound().matchesController (sampler, 1, 63, 64));
}

// Setting enabled to 0 stops a sound's notes, as the table shows, but not its controller trigger.
// Both ends of the range 10..20 belong to it, and 9 and 21 do not.
TEST_F (QSTriggerMatchingTest, DisabledSoundStillAnswersItsControllerRange)
{
    load (presetWith ("<sample enabled=\"0\" onLoCC64=\"10\" onHiCC64=\"20\"/>"));

    EXPECT_FALSE (sound().matchesController (sampler, 1, 64, 9));
    EXPECT_TRUE (sound().matchesController (sampler, 1, 64, 10));
    EXPECT_TRUE (sound().matchesController (sampler, 1, 64, 20));
    EXPECT_FALSE (sound().matchesController (sampler, 1, 64, 21));
}

// A sound with seqPosition 2 answers while the position kept for its sequence length and trigger
// is 2, and is silent before and after. The second sample does the same for controller events,
// whose position is set under controllerTrigger.
TEST_F (QSTriggerMatchingTest, RoundRobinSoundAnswersOnlyAtItsPosition)
{
    load (presetWith ("<sample seqMode=\"round_robin\" seqLength=\"3\" seqPosition=\"2\"/>"
                      "<sample seqMode=\"round_robin\" seqLength=\"3\" seqPosition=\"2\" onLoCC1=\"0\" onHiCC1=\"127\"/>"));

    EXPECT_FALSE (matches (sound (0, 0), 60, 0.5f, 1));
    sampler.setRoundRobinPosition (3, 1, 1, 2);
    EXPECT_TRUE (matches (sound (0, 0), 60, 0.5f, 1));
    sampler.setRoundRobinPosition (3, 1, 1, 3);
    EXPECT_FALSE (matches (sound (0, 0), 60, 0.5f, 1));

    EXPECT_FALSE (sound (0, 1).matchesController (sampler, 1, 1, 5));
    sampler.setRoundRobinPosition (3, QSSamplerSound::controllerTrigger, 1, 2);
    EXPECT_TRUE (sound (0, 1).matchesController (sampler, 1, 1, 5));
}

// Codes outside the named triggers, such as -1 and 7, must also map to a valid row, because the
// row indexes a table. Positions that nothing has set read as 1, even for a length of 1000.
TEST_F (QSTriggerMatchingTest, EveryTriggerCodeStaysInsideTheRoundRobinTable)
{
    load (presetWith ("<sample trigger=\"legato\" seqMode=\"random\" seqLength=\"99\" seqPosition=\"1\"/>"
                      "<sample trigger=\"continuous\" seqMode=\"true_random\" seqPosition=\"1\"/>"));

    for (int trigger = -1; trigger <= 7; ++trigger)
    {
        const auto row = QSMPESampler::getRoundRobinRow (trigger);
        EXPECT_GE (row, 0);
        EXPECT_LT (row, QSMPESampler::numRoundRobinRows);
        EXPECT_EQ (sampler.getRoundRobinPosition (99, trigger, 3), 1);
        EXPECT_EQ (sampler.getRoundRobinPosition (1000, trigger, 9), 1);
    }

    // Position 1 is what an unset sequence reads, so the sound with seqPosition 1 answers its
    // legato trigger at once.
    EXPECT_TRUE (matches (sound (0, 0), 60, 0.5f, QSSamplerSound::legatoTrigger));
}

// A voice hands the sounds velocity v as 14 bits over 16383, which is not v / 127; each layer
// still takes exactly the velocities loVel..hiVel, and a 14-bit velocity one step below a layer's
// lowest belongs to the layer below.
TEST_F (QSTriggerMatchingTest, VelocityLayersTakeExactlyTheirVelocitiesOnTheVoiceScale)
{
    // Two runs of adjoining layers, one of them with a layer a single velocity wide, and last an
    // inverted pair.
    const std::vector<std::pair<int, int>> layers { { 1, 26 }, { 27, 52 }, { 53, 77 }, { 78, 102 }, { 103, 127 },
                                                    { 0, 63 }, { 64, 64 }, { 65, 90 }, { 91, 127 }, { 100, 50 } };
    const auto fourteenBit = [] (int w) { return (float) ((double) w / QSVelocityRange::maxFourteenBit); };

    for (const auto& [lo, hi] : layers)
    {
        load (presetWith ("<sample loVel=\"" + juce::String (lo) + "\" hiVel=\"" + juce::String (hi) + "\"/>"));
        // The upper end is never below loVel, so 100..50 is checked as 100..100.
        const auto highest = juce::jmax (lo, hi);

        // Velocities pass through curvedVelocity, as a voice would hand them over, and all 128 are
        // tried so that a rounding slip at either border shows.
        for (int v = 0; v <= 127; ++v)
            EXPECT_EQ (matches (sound(), 60, (float) QSMPESamplerVoice::curvedVelocity (v), 1), lo <= v && v <= highest)
                << "layer " << lo << ".." << hi << ", velocity " << v;

        const auto lowest14 = QSVelocityRange::toFourteenBit (lo);
        // A layer whose lowest 14-bit value is 0 has no step below it to test.
        if (lowest14 > 0)
        {
            EXPECT_FALSE (matches (sound(), 60, fourteenBit (lowest14 - 1), 1)) << "layer " << lo << ".." << hi;
        }
        EXPECT_TRUE (matches (sound(), 60, fourteenBit (lowest14), 1)) << "layer " << lo << ".." << hi;

        if (highest < 127)
        {
            // The last 14-bit step before the next velocity must still belong to this layer, and
            // the next one must not. Together with the check at the lower end, this leaves no gap
            // or overlap between adjoining layers.
            const auto next14 = QSVelocityRange::toFourteenBit (highest + 1);
            EXPECT_TRUE (matches (sound(), 60, fourteenBit (next14 - 1), 1)) << "layer " << lo << ".." << hi;
            EXPECT_FALSE (matches (sound(), 60, fourteenBit (next14), 1)) << "layer " << lo << ".." << hi;
        }
        else
        {
            // A layer ending at 127 has no neighbour above, so it has to take full velocity
            // itself.
            EXPECT_TRUE (matches (sound(), 60, 1.0f, 1));
        }
    }
}
