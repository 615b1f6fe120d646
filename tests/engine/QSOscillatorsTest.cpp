/*
 * Checks the wave tables and the oscillators that play them, without a sampler or a preset. The
 * table tests come first, since the later ones build their oscillators on the same shared tables.
 * Those oscillators are then rendered and measured for pitch and level, and their phase is
 * followed through table changes, skips and extreme frequencies. The noise generator uses no table
 * and is judged by its statistics and by repeating its sequence from the same seed.
 */
#include "QSSignalMeasures.h"

#include "engine/GayageumPluckOscillator.h"
#include "engine/QSWaveTables.h"
#include "engine/SteppedWavetableOscillator.h"
#include "engine/WavetableOscillator.h"
#include "engine/WhiteNoiseOscillator.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr double sampleRate = 44100.0;

// Built once, on the first call, and kept until the program ends, so the tables outlive the
// oscillators that the tests create on them.
const QSWaveTables& tables()
{
    static const QSWaveTables instance;
    return instance;
}

// Leaves out the last sample, the guard that repeats the first: with it the largest square table
// would count 513 high samples instead of 512.
int countAbove (const juce::AudioBuffer<float>& table, float threshold)
{
    int count = 0;

    for (int i = 0; i < table.getNumSamples() - 1; ++i)
        if (table.getSample (0, i) > threshold)
            ++count;

    return count;
}
} // namespace

TEST (QSWaveTables, SineTableIsOnePeriodWithGuardSample)
{
    const auto& sine = tables().sineTable;
    ASSERT_EQ (sine.getNumChannels(), 1);
    ASSERT_EQ (sine.getNumSamples(), 1025);

    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (sine.getSample (0, i), std::sin (juce::MathConstants<double>::twoPi * i / 1024.0), 1.0e-6) << i;

    // Exact equality, because the guard is a copy of the first sample; a computed sin (2 pi) would
    // be slightly off zero. It lets interpolation after sample 1023 read a neighbour without
    // wrapping.
    EXPECT_EQ (sine.getSample (0, 1024), sine.getSample (0, 0));
}

TEST (QSWaveTables, SawLevelsFallFromHalfPiWithGuardSample)
{
    for (int level = 0; level < QSWaveTables::numTableLevels; ++level)
    {
        const auto& saw = tables().sawTables[(size_t) level];
        // Each level halves the period, from 1024 samples at level 0 down to 4 at level 8.
        const int n = 1024 >> level;
        ASSERT_EQ (saw.getNumSamples(), n + 1) << level;

        EXPECT_NEAR (saw.getSample (0, 0), juce::MathConstants<float>::halfPi, 1.0e-6f);
        // A straight fall of pi / n per sample ends one step above -pi/2: for n = 4 the samples
        // are pi/2, pi/4, 0 and -pi/4.
        EXPECT_NEAR (saw.getSample (0, n - 1), -juce::MathConstants<double>::halfPi + juce::MathConstants<double>::pi / n,
                     1.0e-5);
        EXPECT_EQ (saw.getSample (0, n), saw.getSample (0, 0));

        // Stops before the guard sample, which jumps back to the top.
        for (int i = 1; i < n; ++i)
            ASSERT_LT (saw.getSample (0, i), saw.getSample (0, i - 1)) << "level " << level << " sample " << i;
    }
}

TEST (QSWaveTables, SquareLevelsHaveTheAccumulatedPhaseEdge)
{
    // The phase is accumulated, so on three levels the edge falls one sample late.
    const int expectedHigh[] = { 512, 257, 129, 65, 32, 16, 8, 4, 2 };

    // expectedHigh needs an entry for each level, so a new level means a new count there.
    for (int level = 0; level < QSWaveTables::numTableLevels; ++level)
    {
        const auto& square = tables().squareTables[(size_t) level];
        const int n = 1024 >> level;
        ASSERT_EQ (square.getNumSamples(), n + 1);
        EXPECT_EQ (countAbove (square, 0.0f), expectedHigh[level]) << "level of " << n;
        EXPECT_EQ (square.getSample (0, 0), 1.0f);
        EXPECT_EQ (square.getSample (0, n - 1), -1.0f);
        EXPECT_EQ (square.getSample (0, n), 1.0f);

        for (int i = 0; i < n; ++i)
            ASSERT_EQ (std::abs (square.getSample (0, i)), 1.0f);
    }
}

namespace
{
enum class Wave
{
    sine,
    saw,
    square
};

// The sine case leaves the switch for the final return, which also gives the function a result on
// all paths. Saw and square pass a whole set of tables, sine a single one.
std::unique_ptr<QSOscillator> makeOscillator (Wave wave)
{
    switch (wave)
    {
        case Wave::saw:
            return std::make_unique<SteppedWavetableOscillator> (tables().sawTables);
        case Wave::square:
            return std::make_unique<SteppedWavetableOscillator> (tables().squareTables);
        case Wave::sine:
            break;
    }

    return std::make_unique<WavetableOscillator> (tables().sineTable);
}

struct ToneCase
{
    Wave wave;
    float frequency;
    // Follows from the amplitude: 1 / sqrt (2) = 0.70711 for the sine, (pi/2) / sqrt (3) = 0.9069
    // for the saw, and 1 for the square.
    double expectedRms;
    // Wider at high frequencies, where the saw and square play from smaller tables.
    double rmsTolerance;

    friend void PrintTo (const ToneCase& c, std::ostream* os)
    {
        *os << (c.wave == Wave::sine ? "sine " : c.wave == Wave::saw ? "saw " : "square ") << c.frequency << " Hz";
    }
};

class TableOscillatorTone : public ::testing::TestWithParam<ToneCase>
{
};
} // namespace

TEST_P (TableOscillatorTone, PlaysItsFrequencyAtItsLevel)
{
    const auto& c = GetParam();
    auto oscillator = makeOscillator (c.wave);
    oscillator->setFrequency (c.frequency, (float) sampleRate);
    oscillator->reset();

    // As a player drives it: the frequency is set again before every sample.
    const auto out = qsmeasure::render ((int) sampleRate,
                                        [&]
                                        {
                                            oscillator->setFrequency (c.frequency, (float) sampleRate);
                                            return oscillator->getNextSample();
                                        });

    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (out, sampleRate), c.frequency, c.frequency * 0.001);
    // One second holds a whole number of periods at the frequencies in the table, so no partial
    // period shifts the level.
    EXPECT_NEAR (qsmeasure::rms (out, 0, out.size()), c.expectedRms, c.rmsTolerance);
}

// A sine of amplitude 1, a saw of amplitude pi/2, a square of amplitude 1 (less a little at the
// interpolated edges of the small tables).
INSTANTIATE_TEST_SUITE_P (
    Waveforms, TableOscillatorTone,
    ::testing::Values (ToneCase { Wave::sine, 100.0f, 0.70711, 0.001 }, ToneCase { Wave::sine, 440.0f, 0.70711, 0.001 },
                       ToneCase { Wave::sine, 5000.0f, 0.70711, 0.002 }, ToneCase { Wave::saw, 100.0f, 0.9069, 0.01 },
                       ToneCase { Wave::saw, 1000.0f, 0.9069, 0.03 }, ToneCase { Wave::square, 100.0f, 1.0, 0.01 },
                       ToneCase { Wave::square, 1000.0f, 1.0, 0.04 }),
    qstest::PrintedCaseName());

struct LevelCase
{
    float frequency;
    // The period length without the guard sample.
    int expectedSize;

    friend void PrintTo (const LevelCase& c, std::ostream* os) { *os << c.frequency << " Hz"; }
};

class SteppedLevelChoice : public ::testing::TestWithParam<LevelCase>
{
};

// At 100 Hz a period lasts 441 samples, so 512 is too long and 256 is taken. The ends are limited:
// 20 Hz has a period of 2205 samples but stays at 1024, and 15000 Hz has one of 2.94 but stays at
// 4.
TEST_P (SteppedLevelChoice, TakesTheLargestTableNotLongerThanAPeriod)
{
    SteppedWavetableOscillator oscillator (tables().sawTables);
    oscillator.setFrequency (GetParam().frequency, (float) sampleRate);
    EXPECT_EQ (oscillator.getTableSize(), GetParam().expectedSize);
}

INSTANTIATE_TEST_SUITE_P (At44100, SteppedLevelChoice,
                          ::testing::Values (LevelCase { 43.0f, 1024 }, LevelCase { 20.0f, 1024 }, LevelCase { 100.0f, 256 },
                                             LevelCase { 172.265625f, 256 }, // a period of exactly 256 samples
                                             LevelCase { 1000.0f, 32 }, LevelCase { 15000.0f, 4 }, LevelCase { 30000.0f, 4 }),
                          qstest::PrintedCaseName());

TEST (SteppedWavetableOscillator, ChangingLevelKeepsThePositionInTheWaveform)
{
    SteppedWavetableOscillator oscillator (tables().squareTables);
    oscillator.setFrequency (100.0f, (float) sampleRate);
    oscillator.reset();

    for (int i = 0; i < 300; ++i)
        oscillator.getNextSample();

    const auto phaseAt256 = oscillator.getPhase();
    ASSERT_EQ (oscillator.getTableSize(), 256);

    oscillator.setFrequency (1000.0f, (float) sampleRate);
    EXPECT_EQ (oscillator.getTableSize(), 32);
    // Phase counts table samples, so it must shrink with the table: position 174 of 256 becomes
    // 21.75 of 32.
    EXPECT_NEAR (oscillator.getPhase(), phaseAt256 * 32.0f / 256.0f, 1.0e-4f);

    // Setting an unchanged frequency must not rescale the phase again, since a player sets it
    // before every sample.
    const auto phase = oscillator.getPhase();
    oscillator.setFrequency (1000.0f, (float) sampleRate);
    oscillator.setFrequency (1000.0f, (float) sampleRate);
    EXPECT_EQ (oscillator.getPhase(), phase);
}

TEST (TableOscillators, SkipAdvancesLikeRenderedSamples)
{
    WavetableOscillator rendered (tables().sineTable), skipped (tables().sineTable);
    SteppedWavetableOscillator steppedRendered (tables().sawTables), steppedSkipped (tables().sawTables);

    // The list names its type because the pointers belong to two different classes and no common
    // type would be deduced.
    for (auto* o : std::initializer_list<QSOscillator*> { &rendered, &skipped, &steppedRendered, &steppedSkipped })
        o->setFrequency (261.0f, (float) sampleRate);

    for (int i = 0; i < 1000; ++i)
    {
        rendered.getNextSample();
        steppedRendered.getNextSample();
    }

    skipped.skip (1000);
    steppedSkipped.skip (1000);

    // A tolerance, since 1000 separately rounded steps need not end on exactly the same float as
    // one skip.
    EXPECT_NEAR (skipped.getPhase(), rendered.getPhase(), 0.05f);
    EXPECT_NEAR (steppedSkipped.getPhase(), steppedRendered.getPhase(), 0.05f);
    // A phase error of 0.05 changes the sine by at most 0.05 * 2 pi / 1024, about 0.0003, which
    // fits this tolerance.
    EXPECT_NEAR (skipped.getNextSample(), rendered.getNextSample(), 1.0e-3f);
}

// At 44100 Hz one sample moves on by a whole table and at 88200 Hz by two, so a single subtraction
// of the table size is not enough to wrap. Zero, negative, infinite and NaN frequencies must also
// leave a usable phase.
class ExtremeFrequency : public ::testing::TestWithParam<float>
{
};

TEST_P (ExtremeFrequency, KeepsThePhaseInsideTheTable)
{
    const auto frequency = GetParam();

    for (auto wave : { Wave::sine, Wave::saw, Wave::square })
    {
        auto oscillator = makeOscillator (wave);
        oscillator->setFrequency (frequency, (float) sampleRate);

        for (int i = 0; i < 5000; ++i)
        {
            const auto s = oscillator->getNextSample();
            ASSERT_TRUE (std::isfinite (s));
            // pi/2 is the peak of the saw, the loudest of the three waves; the small margin allows
            // for rounding.
            ASSERT_LE (std::abs (s), juce::MathConstants<float>::halfPi + 1.0e-5f);
        }

        oscillator->skip (12345);
        ASSERT_TRUE (std::isfinite (oscillator->getNextSample()));
    }

    WavetableOscillator sine (tables().sineTable);
    sine.setFrequency (frequency, (float) sampleRate);

    for (int i = 0; i < 5000; ++i)
    {
        sine.getNextSample();
        ASSERT_GE (sine.getPhase(), 0.0f);
        // The upper limit is excluded: from 1024 on, interpolation would need a sample beyond the
        // guard.
        ASSERT_LT (sine.getPhase(), 1024.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (AtAndBeyondTheSampleRate, ExtremeFrequency,
                          ::testing::Values (44100.0f, 88200.0f, 1.0e7f, 0.0f, -440.0f, -1.0e7f,
                                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()),
                          qstest::PrintedCaseName());

TEST (WhiteNoiseOscillator, IsUniformInItsRangeAndFollowsItsSeed)
{
    WhiteNoiseOscillator noise (1234);
    const auto out = qsmeasure::render (200000, [&] { return noise.getNextSample(); });

    double sum = 0.0, sumSquares = 0.0;
    // Each starts at the opposite end of the range, so the first samples replace them.
    float lowest = 1.0f, highest = -1.0f;

    for (auto s : out)
    {
        sum += s;
        sumSquares += (double) s * s;
        lowest = std::min (lowest, s);
        highest = std::max (highest, s);
    }

    const auto mean = sum / (double) out.size();
    EXPECT_NEAR (mean, 0.0, 0.01);
    // The variance of a uniform spread from -1 to 1 is 2 * 2 / 12 = 1/3.
    EXPECT_NEAR (sumSquares / (double) out.size() - mean * mean, 1.0 / 3.0, 0.01);
    EXPECT_GE (lowest, -1.0f);
    EXPECT_LE (highest, 0.9999998f);
    // The noise must also reach its limits: about 100 of the 200000 samples should fall below
    // -0.999.
    EXPECT_LT (lowest, -0.999f);
    EXPECT_GT (highest, 0.999f);

    // Neighbouring samples are uncorrelated.
    double lagProduct = 0.0;

    // Starts at 1 because each sample is paired with the one before it. Identical neighbours would
    // bring the average to about 1/3 instead of 0.
    for (size_t i = 1; i < out.size(); ++i)
        lagProduct += (double) out[i] * out[i - 1];

    EXPECT_NEAR (lagProduct / (double) out.size(), 0.0, 0.01);

    WhiteNoiseOscillator same (1234), other (4321);
    EXPECT_EQ (same.getNextSample(), out[0]);
    EXPECT_NE (other.getNextSample(), out[0]);

    // Frequency, reset, skip and excite leave the noise alone.
    same.setFrequency (100.0f, 44100.0f);
    // The next value must be out[1]: a reset that rewound the generator would give out[0] again,
    // and a skip that drew numbers would land on out[11].
    same.reset();
    same.skip (10);
    same.excite (1.0f);
    EXPECT_EQ (same.getNextSample(), out[1]);
}
