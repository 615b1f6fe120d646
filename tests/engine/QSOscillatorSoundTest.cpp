/*
 * Checks how the attributes of an oscillator element in a preset become the values of the loaded
 * sound. A preset string goes through presetWith and load, and the results are read from the sound
 * that oscillator() fetches from the group. Single attributes run through a table of cases,
 * inheritance is tested by editing the preset's nodes after the load, and note and velocity ranges
 * are probed on both sides of their limits.
 */
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"
#include "support/QSTestNames.h"

using qstest::presetWith;

namespace
{
class QSOscillatorSoundTest : public qstest::SamplerFixture
{
protected:
    QSOscillatorSound& oscillator (int index = 0) { return *group().getOscillators()[index]; }
};

// The attributes go into the tag verbatim, so they must bring their own quotes. The reader returns
// double so that int, enum and float getters fit into one table.
struct OscillatorCase
{
    const char* attributes;
    std::function<double (const QSOscillatorSound&)> read;
    double expected;
    const char* label;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OscillatorCase.
std::ostream& operator<< (std::ostream& stream, const OscillatorCase& c)
{
    return stream << c.label;
}

class QSOscillatorSoundAttributeTest : public QSOscillatorSoundTest, public ::testing::WithParamInterface<OscillatorCase>
{
};
} // namespace

TEST_P (QSOscillatorSoundAttributeTest, AttributeIsConvertedAndClamped)
{
    const auto& c = GetParam();
    load (presetWith (juce::String ("<oscillator ") + c.attributes + "/>"));
    EXPECT_NEAR (c.read (oscillator()), c.expected, 1.0e-4) << c.attributes;
}

// Out-of-range input ends at the limit: root note 200 gives 127, glide time 20 gives 10. The decay
// ignores the sign, so -6dB and 6dB both give 1 - 10^(-6/20) = 0.498813, and -0.3 gives 0.3.
INSTANTIATE_TEST_SUITE_P (
    Table, QSOscillatorSoundAttributeTest,
    ::testing::Values (OscillatorCase { "", [] (auto& o) { return o.getWaveform(); }, 0, "defaultSine" },
                       OscillatorCase { "waveform=\"Saw\"", [] (auto& o) { return o.getWaveform(); }, 0, "capitalSawIsSine" },
                       OscillatorCase { "waveform=\"pluck1\"", [] (auto& o) { return o.getWaveform(); }, 5, "pluck" },
                       OscillatorCase { "waveform=\"white_noise\"", [] (auto& o) { return o.getWaveform(); }, 4, "noise" },
                       OscillatorCase { "", [] (auto& o) { return o.getRootNote(); }, 60, "defaultRoot" },
                       OscillatorCase { "rootNote=\"200\"", [] (auto& o) { return o.getRootNote(); }, 127, "rootClamped" },
                       OscillatorCase { "releaseTriggerDecay=\"-6dB\"", [] (auto& o) { return o.getReleaseTriggerDecay(); },
                                        0.498813, "decayMinus6dB" },
                       OscillatorCase { "releaseTriggerDecay=\"6dB\"", [] (auto& o) { return o.getReleaseTriggerDecay(); },
                                        0.498813, "decay6dB" },
                       OscillatorCase { "releaseTriggerDecay=\"-0.3\"", [] (auto& o) { return o.getReleaseTriggerDecay(); }, 0.3,
                                        "decayNumber" },
                       OscillatorCase { "pan=\"150\"", [] (auto& o) { return o.getPan(); }, 1, "pan" },
                       OscillatorCase { "glideTime=\"20\"", [] (auto& o) { return o.getGlideTime(); }, 10, "glide" },
                       OscillatorCase { "damping=\"2\"", [] (auto& o) { return o.getDamping(); }, 1, "damping" },
                       OscillatorCase { "output3Target=\"BUS_4\"", [] (auto& o) { return o.getOutputTarget (3); }, 21, "bus" },
                       OscillatorCase { "", [] (auto& o) { return o.getOutputTarget (9) + o.getOutputVolume (0); }, 2,
                                        "outputOutOfRange" }),
    qstest::PrintedCaseName());

TEST_F (QSOscillatorSoundTest, AttributesInheritAndFallBackWhenRemoved)
{
    // The second argument sets attributes on the group, the third on the groups node around it.
    // The nearest level wins: attack is 0.5 from the group, not 0.25, while volume is found only
    // further out.
    load (presetWith ("<oscillator/><oscillator volume=\"0.5\"/>", "waveform=\"saw\" attack=\"0.5\"",
                      "attack=\"0.25\" volume=\"0.75\""));

    EXPECT_EQ (oscillator().getWaveform(), QSOscillatorSound::saw);
    EXPECT_FLOAT_EQ (oscillator().getEnvelope().attack, 0.5f);
    EXPECT_FLOAT_EQ (oscillator().getVolume(), 0.75f);

    // No reload follows: the sound has to track the edited tree and fall back to the outer 0.25.
    groupNode().removeProperty (QSIdentifiers::attack, nullptr);
    EXPECT_FLOAT_EQ (oscillator().getEnvelope().attack, 0.25f);

    // Only the first oscillator follows the change, as the second has a volume of its own.
    groupsNode().setProperty (QSIdentifiers::volume, "0.25", nullptr);
    EXPECT_FLOAT_EQ (oscillator (0).getVolume(), 0.25f);
    EXPECT_FLOAT_EQ (oscillator (1).getVolume(), 0.5f);
}

TEST_F (QSOscillatorSoundTest, NoteAndVelocityRanges)
{
    load (presetWith ("<oscillator loNote=\"C3\" hiNote=\"B3\"/><oscillator loNote=\"80\" hiNote=\"70\"/>"
                      "<oscillator loVel=\"100\" hiVel=\"50\"/>"));

    EXPECT_FALSE (oscillator (0).appliesToNote (59));
    EXPECT_TRUE (oscillator (0).appliesToNote (60));
    EXPECT_TRUE (oscillator (0).appliesToNote (71));
    EXPECT_FALSE (oscillator (0).appliesToNote (72));

    // A reversed note range matches nothing, unlike the reversed velocity range below.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (oscillator (1).appliesToNote (note));

    // hiVel below loVel leaves the one velocity loVel, on the scale the voices give velocities.
    const auto noteVelocity = [] (int v) { return (float) QSVelocityRange::toNoteVelocity (v); };
    const auto fourteenBit = [] (int w) { return (float) ((double) w / QSVelocityRange::maxFourteenBit); };
    EXPECT_TRUE (oscillator (2).matchesVelocity (noteVelocity (100)));
    // Velocity 100 owns the 14-bit values up to one step below the start of 101.
    EXPECT_TRUE (oscillator (2).matchesVelocity (fourteenBit (QSVelocityRange::toFourteenBit (101) - 1)));
    EXPECT_FALSE (oscillator (2).matchesVelocity (noteVelocity (101)));
    EXPECT_FALSE (oscillator (2).matchesVelocity (noteVelocity (99)));
    EXPECT_FALSE (oscillator (2).matchesVelocity (fourteenBit (QSVelocityRange::toFourteenBit (100) - 1)));
}
