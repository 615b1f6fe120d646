/*
 * Checks the envelope's segment lengths, curve tables, levels and state changes sample by sample.
 * noteOn() starts the attack, getNextSample() moves on through decay to sustain, and noteOff()
 * starts the release, which leads back to idle. The settings are plain data that take effect when
 * the envelope is recalculated, which is why makeEnvelope() ends with that call. Many expectations
 * turn on one extra call: an attack of N samples delivers N + 1 values, because both its start and
 * its end level are returned.
 */
#include "engine/QSCurvedADSR.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Calls getNextSample until the state leaves the given one; returns the number of calls. */
int countCallsWhile (QSCurvedADSR& envelope, QSCurvedADSR::State state, int limit = 1000000)
{
    // The call that leaves the state is counted as well. The limit ends the loop for a state that
    // would never be left by itself, such as sustain.
    int calls = 0;

    while (envelope.getState() == state && calls < limit)
    {
        envelope.getNextSample();
        ++calls;
    }

    return calls;
}

QSCurvedADSR makeEnvelope (double rate, QSCurvedADSR::Settings settings)
{
    QSCurvedADSR envelope;
    envelope.setSampleRate (rate);
    envelope.settings = settings;
    // Assigning the settings does not change the segment lengths or the active curves; without
    // this call the envelope would still run with its defaults.
    envelope.recalculate();
    return envelope;
}
} // namespace

TEST (QSCurvedADSR, DefaultsGiveTheDocumentedSegmentLengths)
{
    QSCurvedADSR envelope;

    EXPECT_EQ (envelope.getAttackSamples(), 463u);
    EXPECT_EQ (envelope.getDecaySamples(), 1543u);
    // 13230 samples are 0.3 seconds at the default rate of 44100 Hz.
    EXPECT_EQ (envelope.getReleaseSamples(), 13230u);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::idle);
    EXPECT_EQ (envelope.getLevel(), 0.0f);
    // noSegment is what the counter holds while no segment has been started.
    EXPECT_EQ (envelope.getCounter(), QSCurvedADSR::noSegment);
    EXPECT_EQ (envelope.getSampleRate(), 44100.0);
}

// One position in the three curve tables. The index is in hundredths of the way, so row 50 is the
// middle, and the tables have 101 points to include both ends.
struct CurveRow
{
    int index;
    float concave, linear, convex;

    friend void PrintTo (const CurveRow& c, std::ostream* os) { *os << "row " << c.index; }
};

class QSCurveTableRows : public ::testing::TestWithParam<CurveRow>
{
};

TEST_P (QSCurveTableRows, MatchTheReferenceValues)
{
    const auto row = GetParam();
    QSCurvedADSR envelope;

    EXPECT_NEAR (envelope.getCurveTable (0).points[(size_t) row.index], row.concave, 2e-6);
    EXPECT_NEAR (envelope.getCurveTable (1).points[(size_t) row.index], row.linear, 2e-6);
    EXPECT_NEAR (envelope.getCurveTable (2).points[(size_t) row.index], row.convex, 2e-6);
}

INSTANTIATE_TEST_SUITE_P (TellingRows, QSCurveTableRows,
                          ::testing::Values (CurveRow { 0, 0.0f, 0.0f, 0.0f }, CurveRow { 1, 0.04328f, 0.01f, 0.001245f },
                                             CurveRow { 10, 0.355034f, 0.1f, 0.013451f },
                                             CurveRow { 25, 0.659905f, 0.25f, 0.039833f },
                                             CurveRow { 50, 0.878221f, 0.5f, 0.121779f },
                                             CurveRow { 75, 0.960167f, 0.75f, 0.340095f },
                                             CurveRow { 90, 0.986549f, 0.9f, 0.644966f },
                                             CurveRow { 99, 0.998755f, 0.99f, 0.95672f }, CurveRow { 100, 1.0f, 1.0f, 1.0f }),
                          qstest::PrintedCaseName());

// Ties the two curved tables together: turning one around in both directions gives the other.
// Point 25 of the concave table, 0.659905, is 1 minus point 75 of the convex one, 0.340095.
TEST (QSCurvedADSR, ConcaveTableIsTheConvexOneTurnedAround)
{
    QSCurvedADSR envelope;

    for (size_t j = 0; j <= 100; ++j)
        EXPECT_NEAR (envelope.getCurveTable (0).points[j], 1.0f - envelope.getCurveTable (2).points[100 - j], 1e-6) << j;
}

struct CurveValueCase
{
    float amount, position, expected;

    friend void PrintTo (const CurveValueCase& c, std::ostream* os) { *os << "amount " << c.amount << " at " << c.position; }
};

class QSCurveValues : public ::testing::TestWithParam<CurveValueCase>
{
};

// The size of the amount, in percent, is the weight of a curved table, and the rest goes to the
// linear one. Positive amounts use the convex table and negative ones the concave. Amount 50 at
// position 0.25 gives 0.5 * 0.25 + 0.5 * 0.039833 = 0.1449.
TEST_P (QSCurveValues, BlendTheTables)
{
    const auto c = GetParam();
    QSCurvedADSR envelope;
    EXPECT_NEAR (envelope.getCurveValue (c.amount, c.position), c.expected, 1e-5) << c.amount << " at " << c.position;
}

// Position 0.995 lies halfway between points 99 and 100, so the expected value is the mean of the
// two.
INSTANTIATE_TEST_SUITE_P (Shapes, QSCurveValues,
                          ::testing::Values (CurveValueCase { 0.0f, 0.5f, 0.5f }, CurveValueCase { 100.0f, 0.5f, 0.121779f },
                                             CurveValueCase { -100.0f, 0.5f, 0.878221f },
                                             CurveValueCase { 50.0f, 0.25f, 0.5f * 0.25f + 0.5f * 0.039833f },
                                             CurveValueCase { -25.0f, 0.1f, 0.75f * 0.1f + 0.25f * 0.355034f },
                                             // between table points the tables are interpolated
                                             CurveValueCase { 0.0f, 0.255f, 0.255f },
                                             CurveValueCase { 100.0f, 0.995f, 0.5f * (0.95672f + 1.0f) },
                                             // amounts beyond the limits act as the limits
                                             CurveValueCase { 250.0f, 0.5f, 0.121779f },
                                             CurveValueCase { -1000.0f, 0.5f, 0.878221f },
                                             // the ends
                                             CurveValueCase { 100.0f, 1.0f, 1.0f }, CurveValueCase { -100.0f, 3.0f, 1.0f },
                                             CurveValueCase { 100.0f, 0.0f, 0.0f }, CurveValueCase { 0.0f, -1.0f, -1.0f },
                                             CurveValueCase { 0.0f, -0.5f, 0.0f }),
                          qstest::PrintedCaseName());

TEST (QSCurvedADSR, DefaultAttackReachesFullLevelAfter464CallsThenDecaysToSustainOver1543)
{
    QSCurvedADSR envelope;
    envelope.noteOn();

    std::vector<float> attackValues;

    // Value i belongs to position i / 463, so the first is 0 and the 464th is 1. Value 46 lies
    // about a tenth of the way along, where the concave table has 0.355; a linear attack would
    // have reached only 0.1.
    for (int i = 0; i < 464; ++i)
        attackValues.push_back (envelope.getNextSample());

    EXPECT_EQ (attackValues.front(), 0.0f);
    EXPECT_LT (attackValues[462], 1.0f);
    EXPECT_EQ (attackValues[463], 1.0f);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::decay);

    // The default attack curve (-100) rises fast at first.
    EXPECT_GT (attackValues[46], 0.3f);

    for (size_t i = 1; i < attackValues.size(); ++i)
        EXPECT_GE (attackValues[i], attackValues[i - 1]);

    // The last attack call has already returned level 1, so the decay begins one step below it and
    // needs 1543 calls, not 1544.
    float previous = 1.0f;

    for (int i = 0; i < 1542; ++i)
    {
        const auto value = envelope.getNextSample();
        EXPECT_LE (value, previous);
        EXPECT_GT (value, 0.5f) << i;
        previous = value;
    }

    EXPECT_EQ (envelope.getState(), QSCurvedADSR::decay);
    // The last decay call returns the exact sustain level and changes the state in the same call.
    EXPECT_EQ (envelope.getNextSample(), 0.5f);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::sustain);

    // Compared exactly, since a held level must not drift however long the note lasts.
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ (envelope.getNextSample(), 0.5f);
}

// One envelope with its expected number of calls per segment. At 48000 Hz an attack of 0.01 s is
// 480 samples and 481 calls, and a decay of 0.02 s is 960 calls.
struct SegmentCase
{
    double rate;
    float attack, decay, sustain, release;
    int attackCalls, decayCalls;
    unsigned releaseSamples;

    friend void PrintTo (const SegmentCase& c, std::ostream* os)
    {
        *os << c.rate << " Hz attack " << c.attack << " decay " << c.decay;
    }
};

class QSEnvelopeSegments : public ::testing::TestWithParam<SegmentCase>
{
};

TEST_P (QSEnvelopeSegments, LastTheirLengthInSamples)
{
    const auto c = GetParam();
    // All three curves are 0, that is linear, so the point where the release ends can be worked
    // out below.
    auto envelope = makeEnvelope (c.rate, { c.attack, c.decay, c.sustain, c.release, 0.0f, 0.0f, 0.0f });

    EXPECT_EQ (envelope.getReleaseSamples(), c.releaseSamples);

    envelope.noteOn();
    EXPECT_EQ (countCallsWhile (envelope, QSCurvedADSR::attack), c.attackCalls);
    // For a row without an attack the level is compared with itself, so the check has meaning only
    // for rows with one.
    EXPECT_EQ (envelope.getLevel(), c.attackCalls > 0 ? 1.0f : envelope.getLevel());
    EXPECT_EQ (countCallsWhile (envelope, QSCurvedADSR::decay), c.decayCalls);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::sustain);
    EXPECT_FLOAT_EQ (envelope.getLevel(), c.sustain);

    // A linear release from the sustain level ends once the value is 0.001 or less.
    envelope.noteOff();
    const auto releaseCalls = countCallsWhile (envelope, QSCurvedADSR::release);
    EXPECT_LE (releaseCalls, (int) c.releaseSamples + 1);
    // A linear fall from the sustain level S reaches 0.001 after the fraction 1 - 0.001 / S of the
    // release. For S = 0.5 and 4800 samples this is 4790.4, so at least 4789 calls are expected;
    // the upper bound is the full length plus one.
    EXPECT_GE (releaseCalls, (int) ((double) c.releaseSamples * (1.0 - 0.001 / c.sustain)) - 1);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::idle);
    EXPECT_EQ (envelope.getNextSample(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Lengths, QSEnvelopeSegments,
                          ::testing::Values (SegmentCase { 48000.0, 0.01f, 0.02f, 0.5f, 0.1f, 481, 960, 4800u },
                                             SegmentCase { 44100.0, 0.5f, 0.25f, 0.8f, 1.0f, 22051, 11025, 44100u },
                                             SegmentCase { 96000.0, 0.001f, 0.001f, 0.25f, 0.002f, 97, 96, 192u },
                                             // no attack: the decay starts at once from level 1, with one more value
                                             SegmentCase { 44100.0, 0.0f, 0.01f, 0.5f, 0.01f, 0, 442, 441u }),
                          qstest::PrintedCaseName());

TEST (QSCurvedADSR, ZeroTimesSkipTheirSegmentsAndHaveLengthOne)
{
    auto envelope = makeEnvelope (44100.0, { 0.0f, 0.0f, 0.7f, 0.0f, -100.0f, 100.0f, 100.0f });

    EXPECT_EQ (envelope.getAttackSamples(), 1u);
    EXPECT_EQ (envelope.getDecaySamples(), 1u);
    EXPECT_EQ (envelope.getReleaseSamples(), 1u);

    // With neither attack nor decay, noteOn() itself goes to sustain, before any sample is drawn.
    // In the same way noteOff() below goes straight to idle when there is no release.
    envelope.noteOn();
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::sustain);
    EXPECT_FLOAT_EQ (envelope.getNextSample(), 0.7f);

    envelope.noteOff();
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::idle);
    EXPECT_EQ (envelope.getLevel(), 0.0f);

    // Negative times behave like zero.
    auto negative = makeEnvelope (44100.0, { -1.0f, 0.01f, 0.5f, -3.0f, 0.0f, 0.0f, 0.0f });
    EXPECT_EQ (negative.getAttackSamples(), 1u);
    EXPECT_EQ (negative.getReleaseSamples(), 1u);
}

TEST (QSCurvedADSR, SustainIsClampedByRecalculate)
{
    // recalculate() writes the limited value back into the public settings, so a caller reads 1
    // afterwards and not the 1.5 it stored.
    auto high = makeEnvelope (44100.0, { 0.0f, 0.0f, 1.5f, 0.1f, 0.0f, 0.0f, 0.0f });
    EXPECT_EQ (high.settings.sustain, 1.0f);

    auto low = makeEnvelope (44100.0, { 0.0f, 0.0f, -0.5f, 0.1f, 0.0f, 0.0f, 0.0f });
    EXPECT_EQ (low.settings.sustain, 0.0f);
    low.noteOn();
    EXPECT_EQ (low.getNextSample(), 0.0f);
}

TEST (QSCurvedADSR, ReleaseFromALowLevelEndsAtThresholdBeforeItsCounterRunsOut)
{
    auto envelope = makeEnvelope (44100.0, { 0.0f, 0.0f, 0.2f, 0.3f, 0.0f, 0.0f, 100.0f });
    envelope.noteOn();
    // One sample is drawn so that the envelope has reached its sustain level of 0.2, from which
    // the release then starts.
    envelope.getNextSample();
    envelope.noteOff();

    int calls = 0;
    float lastAudible = 1.0f;

    while (!envelope.isIdle())
    {
        const auto value = envelope.getNextSample();

        // The call that ends the release is left out, so lastAudible is the last value returned
        // while the envelope was still running. It must lie above the threshold of 0.001.
        if (!envelope.isIdle())
            lastAudible = value;

        ++calls;
    }

    // The release has 13230 samples, but the threshold is 0.005 of the start level 0.2 and is met
    // before the counter has run out.
    EXPECT_LT (calls, (int) envelope.getReleaseSamples());
    EXPECT_GT (lastAudible, 0.001f);
    EXPECT_LE (lastAudible, 0.2f);
    EXPECT_EQ (envelope.getLevel(), 0.0f);
}

TEST (QSCurvedADSR, NoteOffDuringAttackReleasesFromTheLevelReached)
{
    auto envelope = makeEnvelope (44100.0, { 0.1f, 0.1f, 0.5f, 0.1f, 0.0f, 0.0f, 0.0f });
    envelope.noteOn();

    // Half of the 4410 attack samples. The first call returns 0, so after 2205 calls the level is
    // 2204 / 4410 = 0.4998, which the tolerance of 0.001 allows for.
    for (int i = 0; i < 2205; ++i)
        envelope.getNextSample();

    const auto reached = envelope.getLevel();
    EXPECT_NEAR (reached, 0.5f, 0.001f);

    envelope.noteOff();
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::release);

    // Linear release: the first value is the start level, then it falls by reached / length per sample.
    EXPECT_NEAR (envelope.getNextSample(), reached, 1e-6);
    EXPECT_NEAR (envelope.getNextSample(), reached * (1.0f - 1.0f / 4410.0f), 1e-5);
}

TEST (QSCurvedADSR, RetriggerRestartsTheAttackFromZero)
{
    QSCurvedADSR envelope;
    envelope.noteOn();

    // Attack and decay take 464 + 1543 = 2007 calls together, so 3000 are enough to be in sustain.
    for (int i = 0; i < 3000; ++i)
        envelope.getNextSample();

    ASSERT_EQ (envelope.getState(), QSCurvedADSR::sustain);
    envelope.noteOn();
    // The new attack does not continue from the sustain level: the output drops from 0.5 to 0 at
    // once.
    EXPECT_EQ (envelope.getNextSample(), 0.0f);
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::attack);
}

TEST (QSCurvedADSR, IdleEnvelopeReturnsZeroAndKeepsItsCounter)
{
    QSCurvedADSR envelope;

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (envelope.getNextSample(), 0.0f);

    // Drawing samples from an idle envelope leaves the counter alone, whereas skip() counts it
    // down even then.
    EXPECT_EQ (envelope.getCounter(), QSCurvedADSR::noSegment);

    // A key-up without a note must not start a release.
    envelope.noteOff();
    EXPECT_EQ (envelope.getState(), QSCurvedADSR::idle);
}

class QSEnvelopeSkip : public ::testing::TestWithParam<int>
{
};

// Two equal envelopes are moved on by the same number of samples, one by single calls and one by
// skip(). State, counter and the next value must agree, so that skipped samples do not shift the
// envelope in time.
TEST_P (QSEnvelopeSkip, LandsWhereSampleBySampleCallsLand)
{
    const auto n = GetParam();
    QSCurvedADSR stepped, skipped;
    stepped.noteOn();
    skipped.noteOn();

    for (int i = 0; i < n; ++i)
        stepped.getNextSample();

    skipped.skip (n);

    EXPECT_EQ (skipped.getState(), stepped.getState());
    EXPECT_EQ (skipped.getCounter(), stepped.getCounter());
    EXPECT_FLOAT_EQ (skipped.getNextSample(), stepped.getNextSample());
}

// The counts sit on both sides of the segment ends: 463 and 464 around the end of the attack, 2006
// and 2007 around the end of the decay. 0 must change nothing, and 5000 compares the counters deep
// in sustain.
INSTANTIATE_TEST_SUITE_P (Counts, QSEnvelopeSkip, ::testing::Values (0, 1, 64, 462, 463, 464, 1000, 2006, 2007, 5000),
                          qstest::PrintedCaseName());

TEST (QSCurvedADSR, SkipHandlesNonPositiveCountsAndCountsInEveryState)
{
    QSCurvedADSR envelope;
    // Zero and negative counts are ignored; a negative one does not wind the counter back.
    envelope.skip (-5);
    envelope.skip (0);
    EXPECT_EQ (envelope.getCounter(), QSCurvedADSR::noSegment);

    // Even idle and sustain count down while skipping.
    envelope.skip (5);
    EXPECT_EQ (envelope.getCounter(), QSCurvedADSR::noSegment - 5);

    // A skipped release does not stop at the threshold: only the counter ends it.
    auto release = makeEnvelope (44100.0, { 0.0f, 0.0f, 0.5f, 0.01f, 0.0f, 0.0f, 100.0f });
    release.noteOn();
    release.getNextSample();
    release.noteOff();
    // The release has 441 samples. Skipping all of them still leaves the state at release, and the
    // one further sample ends it, in line with the extra call of the attack.
    release.skip ((int) release.getReleaseSamples());
    EXPECT_EQ (release.getState(), QSCurvedADSR::release);
    release.skip (1);
    EXPECT_EQ (release.getState(), QSCurvedADSR::idle);
}

TEST (QSCurvedADSR, SettingsTakeEffectOnlyThroughRecalculateOrSetSampleRate)
{
    QSCurvedADSR envelope;
    envelope.settings.attackCurve = 0.0f;
    envelope.settings.attack = 1.0f;
    // The curve in use is a copy taken at recalculation, so the envelope goes on with -100
    // although the setting already says 0.
    EXPECT_EQ (envelope.getActiveAttackCurve(), -100.0f);
    EXPECT_EQ (envelope.getAttackSamples(), 463u);

    envelope.setSampleRate (48000.0);
    EXPECT_EQ (envelope.getActiveAttackCurve(), 0.0f);
    EXPECT_EQ (envelope.getActiveDecayCurve(), 100.0f);
    // The new rate and the changed attack time are taken over together: 1 second at 48000 Hz.
    EXPECT_EQ (envelope.getAttackSamples(), 48000u);
}

TEST (QSCurvedADSR, SettersChangeOneSegmentAndItsCurve)
{
    QSCurvedADSR envelope;
    // The setters take milliseconds while the settings hold seconds: 10 ms is stored as 0.01 and
    // gives 441 samples.
    envelope.setDecayMs (10.0f);
    envelope.setReleaseMs (0.0f);
    envelope.setAttackMs (-4.0f);
    EXPECT_EQ (envelope.getDecaySamples(), 441u);
    EXPECT_FLOAT_EQ (envelope.settings.decay, 0.01f);
    // Zero and negative times both end up as a length of one sample.
    EXPECT_EQ (envelope.getReleaseSamples(), 1u);
    EXPECT_EQ (envelope.settings.release, 0.0f);
    EXPECT_EQ (envelope.getAttackSamples(), 1u);

    envelope.setReleaseCurve (-30.0f);
    envelope.setSustainLevel (2.0f);
    // After this call the release curve and the limited sustain level must be in effect, whether
    // or not the setters applied them at once.
    envelope.setSampleRate (44100.0);
    EXPECT_EQ (envelope.getActiveReleaseCurve(), -30.0f);
    EXPECT_EQ (envelope.settings.sustain, 1.0f);

    envelope.noteOn();
    // reset() drops a note that has just been started without any release and puts the counter
    // back to noSegment, as in a new envelope.
    envelope.reset();
    EXPECT_TRUE (envelope.isIdle());
    EXPECT_EQ (envelope.getLevel(), 0.0f);
    EXPECT_EQ (envelope.getCounter(), QSCurvedADSR::noSegment);
}
