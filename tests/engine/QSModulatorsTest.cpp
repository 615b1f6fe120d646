/*
 * Runs envelope, LFO, random, MIDI and MPE modulators and compares their output with values worked
 * out by formula. A modulator element goes into a rig or directly into a QSModulatorSet, the set
 * is told about the note, velocity, channel or MPE state, and a number of steps is then processed,
 * giving one value per step. A step is 64 samples, so times in seconds become step indices through
 * the sample rate. Modulators keep their state from one run to the next, so note starts and inputs
 * have to come before the run that should show them.
 */
#include "QSModulationTestSupport.h"

#include "engine/QSEnvelopeModulator.h"
#include "engine/QSLFOModulator.h"
#include "engine/QSRandomModulator.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using qstest::makeModulator;
using qstest::SingleModulatorRig;

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** The first step whose value is at least the threshold; -1 when none. */
int firstStepAtLeast (const std::vector<double>& values, double threshold, int from = 0)
{
    // The index returned is a step number, so it compares directly with a duration in steps; -1
    // lies far outside the expected durations and fails those checks.
    for (int i = from; i < (int) values.size(); ++i)
        if (values[(size_t) i] >= threshold)
            return i;

    return -1;
}

// The mirror image for falling values. An attack starts at zero and would match at once, so
// callers looking for the end of a decay pass a start step after the peak.
int firstStepAtMost (const std::vector<double>& values, double threshold, int from = 0)
{
    for (int i = from; i < (int) values.size(); ++i)
        if (values[(size_t) i] <= threshold)
            return i;

    return -1;
}
} // namespace

// ---- envelope

TEST (QSEnvelopeModulator, SegmentsLastTheirTimeInSteps)
{
    // 0.1 s attack, 0.2 s decay to 0.5, 0.3 s release at 48000 Hz: 75, 150 and 225 steps of 64.
    SingleModulatorRig rig (makeModulator ("envelope", "voice",
                                           { { "attack", 0.1 },
                                             { "attackCurve", 0 },
                                             { "decay", 0.2 },
                                             { "decayCurve", 0 },
                                             { "sustain", 0.5 },
                                             { "release", 0.3 },
                                             { "releaseCurve", 0 } }),
                            48000.0);
    rig.set.noteStarted();
    // Attack and decay take 225 steps together, so 400 steps leave a long stretch of sustain to
    // look at.
    const auto held = rig.run (400);

    EXPECT_NEAR (held[0], 0.0, 1e-6);
    // The tolerance of 0.02 is a little more than one attack step, which is 1/75 or about 0.013.
    EXPECT_NEAR (held[37], 37.0 / 75.0, 0.02); // linear attack halfway
    EXPECT_NEAR (firstStepAtLeast (held, 0.999), 75, 1);
    // The search begins at step 76, just past the peak, because step 0 is already below 0.5001.
    EXPECT_NEAR (firstStepAtMost (held, 0.5001, 76), 75 + 150, 1);
    EXPECT_NEAR (held[399], 0.5, 1e-4);

    rig.set.noteStopped();
    const auto released = rig.run (300);
    EXPECT_NEAR (released[0], 0.5, 1e-3);
    // The release falls by 0.5/225, about 0.002, per step, so 1e-4 is not crossed before the last
    // step of the ramp.
    EXPECT_NEAR (firstStepAtMost (released, 1e-4), 225, 1);
}

TEST (QSEnvelopeModulator, ModAmountScalesAndIsClamped)
{
    // One amount inside the range passes through unchanged, and one beyond each end has to stop at
    // 1 or 0.
    for (auto [amount, expected] : { std::pair { 0.5, 0.5 }, std::pair { 2.0, 1.0 }, std::pair { -1.0, 0.0 } })
    {
        SingleModulatorRig rig (makeModulator ("envelope", "voice", { { "modAmount", amount } }), 48000.0);
        rig.set.noteStarted();
        const auto values = rig.run (4);
        // With no segment times given, the envelope must be at full level by step 3, 192 samples
        // in, so the value read is the clamped amount itself.
        EXPECT_NEAR (values[3], expected, 1e-6) << amount;
    }
}

TEST (QSEnvelopeModulator, ALinearAttackCurveSurvivesARateChange)
{
    SingleModulatorRig rig (makeModulator ("envelope", "voice", { { "attackCurve", 0 } }), 48000.0);
    // The same tree is created a second time at twice the rate; the pointer below is fetched
    // afterwards so that it belongs to the set as it now stands.
    rig.set.createModulators (rig.modulators, 96000.0, QSModulatorSet::voiceScope);
    auto* envelope = static_cast<QSEnvelopeModulator*> (rig.set.getModulator (0));
    EXPECT_FLOAT_EQ (envelope->getEnvelope().getActiveAttackCurve(), 0.0f);
    EXPECT_EQ (envelope->getEnvelope().getSampleRate(), 96000.0);
}

TEST (QSEnvelopeModulator, AnAttackEditTakesEffectOnTheAudioSide)
{
    // A ValueTree is a handle to shared data, so keeping the element here lets the later
    // setProperty reach the tree that the rig was built from.
    auto element = makeModulator ("envelope", "voice", { { "attack", 0.1 }, { "attackCurve", 0 } });
    SingleModulatorRig rig (element, 48000.0);
    auto* envelope = static_cast<QSEnvelopeModulator*> (rig.set.getModulator (0));
    EXPECT_EQ (envelope->getEnvelope().getAttackSamples(), 4800u);

    element.setProperty ("attack", 0.2, nullptr);
    EXPECT_EQ (envelope->getEnvelope().getAttackSamples(), 4800u); // not yet touched by the editor's thread
    // The note start is the point where the edited time is taken over: 0.2 s at 48000 Hz is 9600
    // samples.
    rig.set.noteStarted();
    EXPECT_EQ (envelope->getEnvelope().getAttackSamples(), 9600u);
}

// ---- LFO

struct LFOCase
{
    const char* shape;
    double frequency;

    // GoogleTest finds this overload through the argument's type and uses it to print the
    // parameter readably.
    friend void PrintTo (const LFOCase& c, std::ostream* os) { *os << c.shape << " " << c.frequency << " Hz"; }
};

class QSLFOShapes : public ::testing::TestWithParam<LFOCase>
{
};

TEST_P (QSLFOShapes, FollowTheirWaveformAtTheirFrequency)
{
    // Step k reads the oscillator at sample 64k - 1 after the note start (one getNextValue per step).
    const auto [shape, frequency] = GetParam();
    const double rate = 48000.0;
    SingleModulatorRig rig (makeModulator ("lfo", "voice", { { "shape", shape }, { "frequency", frequency } }), rate);
    rig.set.noteStarted();
    const auto values = rig.run (64);

    // Step 0 is left out because the formula would give sample -1 for it. Step 1 at 75 Hz reads
    // sample 63, which is 75 * 63 / 48000 or about 0.098 of a cycle.
    for (int k = 1; k < 64; ++k)
    {
        const auto cycles = frequency * (64.0 * k - 1.0) / rate;
        const auto fraction = cycles - std::floor (cycles);
        double expected = 0.0;

        // Wrapping the pointer in a juce::String compares the text, not the address. The
        // comparison is case-sensitive, so the "Saw" case falls through to the sine branch.
        if (juce::String (shape) == "square")
        {
            // Near a jump a tiny rounding difference in the phase flips the sign, so steps within
            // 0.01 of a cycle of an edge are skipped.
            if (std::abs (fraction - 0.5) < 0.01 || fraction < 0.01 || fraction > 0.99)
                continue; // right on an edge
            expected = fraction < 0.5 ? 1.0 : -1.0;
        }
        else if (juce::String (shape) == "saw")
        {
            if (fraction < 0.01 || fraction > 0.99)
                continue; // right on the wrap
            // The saw falls from pi/2 to -pi/2 over a cycle; a quarter of the way through, it
            // stands at pi/4, about 0.785.
            expected = juce::MathConstants<double>::halfPi - juce::MathConstants<double>::pi * fraction;
        }
        else
            expected = std::sin (twoPi * fraction);

        EXPECT_NEAR (values[(size_t) k], expected, 0.02) << shape << " step " << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, QSLFOShapes,
                          ::testing::Values (LFOCase { "sine", 75.0 }, LFOCase { "sine", 7.3 }, LFOCase { "square", 75.0 },
                                             LFOCase { "saw", 75.0 }, LFOCase { "saw", 11.0 }, LFOCase { "Saw", 75.0 }),
                          qstest::PrintedCaseName());

TEST (QSLFOModulator, ADelayHoldsZeroThenStartsFromPhaseZero)
{
    // 0.5 s at 48000 Hz: 24000 samples, 375 whole steps.
    SingleModulatorRig rig (makeModulator ("lfo", "voice", { { "frequency", 75.0 }, { "delayTime", 0.5 } }), 48000.0);

    // The second round starts while the oscillator is running, so it passes only if a note start
    // restores both the delay and phase zero.
    for (int note = 0; note < 2; ++note)
    {
        rig.set.noteStarted();
        const auto values = rig.run (400);

        // Step 375 is included because it reads sample 23999, the last one inside the delay.
        for (int k = 0; k <= 375; ++k)
            ASSERT_EQ (values[(size_t) k], 0.0) << "step " << k;

        // Counting restarts after the delay: step 376 reads the oscillator's sample 63, just as
        // step 1 does without a delay.
        for (int k = 1; k < 24; ++k)
            EXPECT_NEAR (values[(size_t) (375 + k)], std::sin (twoPi * 75.0 * (64.0 * k - 1.0) / 48000.0), 0.01);
    }
}

TEST (QSLFOModulator, ShapeEditsPickOscillatorsAsTheyShould)
{
    auto element = makeModulator ("lfo", "voice", { { "shape", "square" }, { "frequency", 75.0 } });
    SingleModulatorRig rig (element, 48000.0);
    auto* lfo = static_cast<QSLFOModulator*> (rig.set.getModulator (0));
    rig.set.noteStarted();
    rig.run (3, 64);

    // Already square: the phase runs on, so step 6 reads sample 383 of the 640-sample period (the
    // second half), where a restarted square would read sample 191 (the first).
    element.setProperty ("shape", "square", nullptr);
    auto values = rig.run (5, 64);
    EXPECT_EQ (lfo->getShape(), QSLFOModulator::square);
    // This is step 3 counted from the note start, sample 191 of 640, still in the positive half.
    EXPECT_NEAR (values[0], 1.0, 1e-6);
    EXPECT_NEAR (values[3], -1.0, 1e-6);

    element.setProperty ("shape", "saw ", nullptr); // not "saw": a sine from phase 0
    values = rig.run (2, 64);
    EXPECT_EQ (lfo->getShape(), QSLFOModulator::sine);
    // A sine from phase 0 gives about 0.58 here, while a phase carried on would be at sample 575
    // and give about -0.6.
    EXPECT_NEAR (values[1], std::sin (twoPi * 75.0 * 63.0 / 48000.0), 0.01);
}

TEST (QSLFOModulator, ModAmountIsClampedToZeroAndOne)
{
    // A square at 1 Hz stays at +1 for its first 24000 samples, so step 2 shows the clamped amount
    // directly.
    for (auto [amount, expected] : { std::pair { 2.0, 1.0 }, std::pair { -1.0, 0.0 }, std::pair { 0.5, 0.5 } })
    {
        SingleModulatorRig rig (
            makeModulator ("lfo", "voice", { { "shape", "square" }, { "frequency", 1.0 }, { "modAmount", amount } }), 48000.0);
        rig.set.noteStarted();
        EXPECT_NEAR (rig.run (3)[2], expected, 1e-6) << amount;
    }
}

TEST (QSLFOModulator, NegativeZeroAndHugeFrequenciesStayInsideTheWaveform)
{
    // The list covers a phase running backwards, one standing still, and increments of many cycles
    // per sample in both directions.
    for (auto frequency : { -75.0, 0.0, 1.0e7, -1.0e9 })
        for (auto shape : { "sine", "saw", "square" })
        {
            SingleModulatorRig rig (makeModulator ("lfo", "voice", { { "shape", shape }, { "frequency", frequency } }), 48000.0);
            rig.set.noteStarted();

            for (auto v : rig.run (200))
            {
                ASSERT_TRUE (std::isfinite (v));
                // The limit sits just above the saw's peak of pi/2, about 1.571, which is the
                // largest of the three waveforms.
                ASSERT_LE (std::abs (v), 1.6);
            }
        }
}

// ---- random

TEST (QSRandomModulator, PeriodicWithoutSeedDrawsOncePerPeriodRoundedUpToSteps)
{
    // 44100 / 10 = 4410 samples, counted per step: a new value every 69 steps (4416 samples).
    SingleModulatorRig rig (makeModulator ("random", "global", { { "mode", "periodic" }, { "frequency", 10.0 } }), 44100.0,
                            QSModulatorSet::globalScope);
    // 700 steps hold about ten periods of 69 steps, enough for the minimum of eight changes
    // required below.
    const auto values = rig.run (700);
    std::vector<int> changes;

    for (int k = 1; k < (int) values.size(); ++k)
        if (values[(size_t) k] != values[(size_t) k - 1])
            changes.push_back (k);

    // Without this the spacing loop would pass on a modulator that never changes.
    ASSERT_GE (changes.size(), 8u);

    for (size_t i = 1; i < changes.size(); ++i)
        EXPECT_EQ (changes[i] - changes[i - 1], 69);
}

TEST (QSRandomModulator, ASeededSequenceIsReproducibleAndKeepsItsExactPeriod)
{
    // Each call builds its own element, so the two rigs have no tree in common and can agree only
    // through the seed.
    auto make = []
    {
        return makeModulator ("random", "voice",
                              { { "mode", "periodic" }, { "frequency", 10.0 }, { "seed", 12345 }, { "trigger", "attack" } });
    };
    SingleModulatorRig a (make(), 44100.0);
    SingleModulatorRig b (make(), 44100.0);
    a.set.noteStarted();
    b.set.noteStarted();
    const auto first = a.run (1379, 64);
    const auto second = b.run (1379, 256);
    // The values must match exactly although the runs were given 64 and 256 as their second
    // argument.
    EXPECT_EQ (first, second);

    // 1379 steps are 88256 samples: a draw at the start and one every 4410 samples after it.
    std::set<double> distinct (first.begin(), first.end());
    // The twentieth repeat falls at sample 88200, inside the last step (88192 to 88255). A period
    // rounded up to 69 steps would put it at 88320, after the end, and leave only 20 values.
    EXPECT_EQ (distinct.size(), 21u);

    a.set.noteStarted(); // retrigger: the same sequence again from the next step on
    const auto again = a.run (1379, 64);
    EXPECT_TRUE (std::equal (again.begin() + 1, again.end(), first.begin() + 1));
}

TEST (QSRandomModulator, NoteOnModeHoldsOneValuePerNoteWithinItsRange)
{
    SingleModulatorRig rig (makeModulator ("random", "voice", {}), 48000.0);
    // Both start at the opposite end of the range, so the first value replaces them.
    double lowest = 1.0, highest = -1.0;

    for (int note = 0; note < 300; ++note)
    {
        rig.set.noteStarted();
        const auto values = rig.run (8);

        for (auto v : values)
            ASSERT_EQ (v, values[0]);

        ASSERT_GE (values[0], -1.0);
        ASSERT_LT (values[0], 1.0);
        lowest = std::min (lowest, values[0]);
        highest = std::max (highest, values[0]);
    }

    // If the draws are uniform, 300 notes all missing the lowest twentieth of the range has a
    // chance of 0.95 to the power 300, about 2 in 10 million.
    EXPECT_LT (lowest, -0.9);
    EXPECT_GT (highest, 0.9);
}

TEST (QSRandomModulator, AGlobalNoteOnModulatorWithoutNotesStaysAtZero)
{
    // No noteStarted call follows, so there is no draw, and a modAmount of 0.7 scales a plain
    // zero.
    SingleModulatorRig rig (makeModulator ("random", "global", { { "modAmount", 0.7 } }), 48000.0, QSModulatorSet::globalScope);

    for (auto v : rig.run (50))
        EXPECT_EQ (v, 0.0);
}

// ---- MIDI controller and velocity

struct CCChannelCase
{
    // A var lets a case hold a number, a text or nothing at all, the forms the channel property is
    // tested with.
    juce::var channel;
    int noteChannel;
    int expectedChannel;

    friend void PrintTo (const CCChannelCase& c, std::ostream* os)
    {
        *os << "channel " << (c.channel.isVoid() ? juce::String ("none") : c.channel.toString()) << " note channel "
            << c.noteChannel;
    }
};

class QSMidiCCChannels : public ::testing::TestWithParam<CCChannelCase>
{
};

TEST_P (QSMidiCCChannels, FollowTheFixedChannelOrTheNotes)
{
    const auto& c = GetParam();
    SingleModulatorRig rig (makeModulator ("midiCC", "voice", { { "number", 74 }, { "channel", c.channel } }), 48000.0);

    // Every channel gets its own value, from 4 to 64, so reading the wrong channel cannot pass by
    // accident.
    for (int channel = 1; channel <= 16; ++channel)
        rig.host.setController (channel, 74, channel * 4);

    rig.set.setChannel (c.noteChannel);
    EXPECT_NEAR (rig.run (1)[0], c.expectedChannel * 4 / 127.0, 1e-6);
}

// 16 counts as a fixed channel both as number and as text; 17, 0, other text and a missing
// property fall back to the note's channel.
INSTANTIATE_TEST_SUITE_P (Channels, QSMidiCCChannels,
                          ::testing::Values (CCChannelCase { 16, 3, 16 }, CCChannelCase { "16", 5, 16 },
                                             CCChannelCase { 17, 3, 3 }, CCChannelCase { 0, 9, 9 },
                                             CCChannelCase { "Voice", 2, 2 }, CCChannelCase { juce::var(), 7, 7 }),
                          qstest::PrintedCaseName());

TEST (QSMidiCCModulator, AVoiceModulatorFollowsTheControllerEveryStep)
{
    SingleModulatorRig rig (makeModulator ("midiCC", "voice", { { "number", 1 }, { "modAmount", 0.5 } }), 48000.0);
    // The controller moves between runs with no new note, so the value has to be read again during
    // processing.
    rig.host.setController (1, 1, 127);
    EXPECT_NEAR (rig.run (1)[0], 0.5, 1e-6);
    rig.host.setController (1, 1, 0);
    EXPECT_NEAR (rig.run (1)[0], 0.0, 1e-6);
}

TEST (QSMidiCCModulator, ANumberOutsideTheControllersKeepsTheFirstValue)
{
    qstest::FakeModulatorHost host;
    // Controller 0 is at its maximum so that falling back to it would show up as 1.0.
    host.setController (1, 0, 127);
    juce::ValueTree modulators ("modulators");
    modulators.appendChild (makeModulator ("midiCC", "global", { { "number", 200 } }), nullptr);
    QSModulatorSet set (&host, nullptr);
    set.createModulators (modulators, 48000.0, QSModulatorSet::globalScope);
    QSModulationData data (1, 1);
    set.process (data, 64);
    EXPECT_EQ (data.getStep (0).entries[0].value, 0.0);
}

TEST (QSMidiCCModulator, ItsFirstValueComesFromTheController)
{
    SingleModulatorRig rig (makeModulator ("midiVelocity", "voice", {}), 48000.0); // host only
    // The controller is set before the modulator exists and nothing is processed afterwards, so
    // the value must be picked up during creation.
    rig.host.setController (1, 11, 127);
    juce::ValueTree modulators ("modulators");
    modulators.appendChild (makeModulator ("midiCC", "global", { { "number", 11 } }), nullptr);
    QSModulatorSet set (&rig.host, nullptr);
    set.createModulators (modulators, 48000.0, QSModulatorSet::globalScope);
    EXPECT_FLOAT_EQ (set.getModulator (0)->getCurrentValue(), 1.0f);
}

TEST (QSMidiVelocityModulator, OutputsTheVelocityTimesModAmount)
{
    SingleModulatorRig voice (makeModulator ("midiVelocity", "voice", { { "modAmount", 0.5 } }), 48000.0);
    voice.set.setVelocity (0.8f);
    EXPECT_NEAR (voice.run (2)[1], 0.4, 1e-6);

    // A global set that is given no velocity stays at zero.
    SingleModulatorRig global (makeModulator ("midiVelocity", "global", { { "modAmount", 0.5 } }), 48000.0,
                               QSModulatorSet::globalScope);
    EXPECT_EQ (global.run (2)[1], 0.0);
}

// ---- MPE

TEST (QSMPEModulators, TimbreRisesOverItsSmoothingTimeAndFallsAtOnce)
{
    SingleModulatorRig rig (
        makeModulator ("mpeTimbre", "voice", { { "risingSmoothingTime", 100 }, { "fallingSmoothingTime", 0 } }), 48000.0);
    rig.set.setMpeEnabled (true);
    // The starting value is set before the note so that the rise begins from a settled zero.
    rig.set.setTimbre (0);
    rig.set.noteStarted();
    EXPECT_EQ (rig.run (2)[1], 0.0);

    // 16383 is the top of the 14-bit range and corresponds to 1.0.
    rig.set.setTimbre (16383);
    const auto rising = rig.run (100, 64);

    // 100 ms at 48000 Hz: 4800 samples, 75 steps; step k reads the ramp after 64k samples.
    for (int k = 0; k <= 75; ++k)
        EXPECT_NEAR (rising[(size_t) k], 64.0 * k / 4800.0, 1e-3) << k;

    EXPECT_NEAR (rising[99], 1.0, 1e-6);

    rig.set.setTimbre (0);
    const auto falling = rig.run (2, 64);
    EXPECT_NEAR (falling[1], 0.0, 1e-6);
}

TEST (QSMPEModulators, TimbreStartsEachNoteAtOnceWhilePressureKeepsSmoothing)
{
    // The order of the children fixes the order of the entries: timbre is entry 0 and pressure
    // entry 1.
    juce::ValueTree modulators ("modulators");
    modulators.appendChild (makeModulator ("mpeTimbre", "voice", { { "risingSmoothingTime", 100 } }), nullptr);
    modulators.appendChild (makeModulator ("mpePressure", "voice", { { "risingSmoothingTime", 100 } }), nullptr);
    qstest::FakeModulatorHost host;
    QSModulatorSet set (&host, nullptr);
    set.createModulators (modulators, 48000.0, QSModulatorSet::voiceScope);
    set.setMpeEnabled (true);

    auto runStep = [&set]
    {
        QSModulationData data (1, 2);
        set.process (data, 64);
        return std::pair { data.getStep (0).entries[0].value, data.getStep (0).entries[1].value };
    };

    set.setTimbre (0);
    set.setPressure (0);
    set.noteStarted();
    runStep();
    runStep();

    set.setTimbre (16383);
    set.setPressure (16383);
    set.noteStarted();
    // The first step reads the state before any time has passed, so the second is compared:
    // pressure is then 64 samples into its 4800-sample ramp, about 0.013, while timbre has already
    // arrived.
    runStep();
    const auto [timbre, pressure] = runStep();
    EXPECT_NEAR (timbre, 1.0, 1e-6);
    EXPECT_NEAR (pressure, 64.0 / 4800.0, 1e-3);
}

TEST (QSMPEModulators, WithMpeDisabledTheyWriteNothing)
{
    SingleModulatorRig rig (makeModulator ("mpePressure", "voice", {}), 48000.0);
    // Full pressure makes sure that the missing output comes from MPE being off and not from a
    // zero input.
    rig.set.setPressure (16383);
    QSModulationData data (2, 1);
    rig.set.process (data, 128);
    EXPECT_FALSE (data.hasModulations());
}
