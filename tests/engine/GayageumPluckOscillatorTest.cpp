/*
 * Checks the plucked-string oscillator against hand-computed numbers and against measurements of
 * its rendered sound. Settings go in through the setters, excite() fills a burst, getNextSample()
 * runs the string, and getString() exposes the inner state that the expectations read. startNote()
 * holds the order of calls a note needs, and play() renders samples while repeating the frequency.
 * Damping, pitch and decay are tested over tables of cases; single tests cover the limits, the
 * burst shape, switching off, gliding, skipping and reset.
 */
#include "QSSignalMeasures.h"

#include "engine/GayageumPluckOscillator.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

namespace
{
// Gives round delays for the notes used below: 441 Hz is 100 samples per period and 882 Hz is 50.
constexpr float sampleRate = 44100.0f;

/** The player's start sequence for one note. */
void startNote (GayageumPluckOscillator& pluck, float frequency, float damping, float noiseMix, float velocity)
{
    pluck.setDamping (damping);
    pluck.setNoiseMix (noiseMix);
    // The frequency must be set before excite(), since the burst length follows the delay. reset()
    // also has to come first, because it would silence a string that is already plucked.
    pluck.setFrequency (frequency, sampleRate);
    pluck.reset();
    pluck.excite (velocity);
}

std::vector<float> play (GayageumPluckOscillator& pluck, float frequency, int numSamples)
{
    return qsmeasure::render (numSamples,
                              [&]
                              {
                                  // Setting an unchanged frequency before each sample must not
                                  // disturb the ringing string.
                                  pluck.setFrequency (frequency, sampleRate);
                                  return pluck.getNextSample();
                              });
}
} // namespace

TEST (GayageumPluckOscillator, FreshOscillatorDampingIsVoicedAt220Hz)
{
    GayageumPluckOscillator pluck;
    // These are the values of the damping 0.5 row below, so a new oscillator acts as if setDamping
    // (0.5f) had been called.
    EXPECT_NEAR (pluck.getString().getDampingCoefficient(), 0.525f, 1.0e-6f);
    EXPECT_NEAR (pluck.getString().getDecayGain(), 0.98671f, 1.0e-5f);
    EXPECT_EQ (pluck.getString().getNoiseMix(), 0.5f);
    EXPECT_FALSE (pluck.getString().isActive());
    EXPECT_EQ (pluck.getNextSample(), 0.0f);
}

struct DampingCase
{
    float damping;
    float coefficient;
    float decayGain;

    friend void PrintTo (const DampingCase& c, std::ostream* os) { *os << "damping " << c.damping; }
};

class PluckDamping : public ::testing::TestWithParam<DampingCase>
{
};

TEST_P (PluckDamping, SetsTheLowPassAndTheLoopGain)
{
    GayageumPluckOscillator pluck;
    pluck.setDamping (GetParam().damping);
    EXPECT_NEAR (pluck.getString().getDampingCoefficient(), GetParam().coefficient, 1.0e-6f);
    EXPECT_NEAR (pluck.getString().getDecayGain(), GetParam().decayGain, 1.0e-5f);
}

// The coefficient is 0.05 + 0.9 * damping, so 0.5 gives 0.525. The loop gain rises with the
// damping value too, which means that a higher value rings longer.
INSTANTIATE_TEST_SUITE_P (Values, PluckDamping,
                          ::testing::Values (DampingCase { 0.0f, 0.05f, 0.97315f }, DampingCase { 0.5f, 0.525f, 0.98671f },
                                             DampingCase { 1.0f, 0.95f, 0.99996f }),
                          qstest::PrintedCaseName());

TEST (GayageumPluckOscillator, DelayFollowsTheFrequencyWithinItsLimits)
{
    GayageumPluckOscillator pluck;
    pluck.setFrequency (440.0f, sampleRate);
    EXPECT_NEAR (pluck.getString().getTargetDelay(), 100.227f, 1.0e-3f);

    // 10 Hz would need 4410 samples, so the delay stops at its upper limit of 4095.
    pluck.setFrequency (10.0f, sampleRate);
    EXPECT_EQ (pluck.getString().getTargetDelay(), 4095.0f);

    // A valid pitch comes first so that the next four calls have something to leave alone. Half
    // the sample rate, a value above it, zero and a negative value are ignored, not clamped: the
    // delay stays at 44100 / 440 = 100.227.
    pluck.setFrequency (440.0f, sampleRate);
    pluck.setFrequency (22050.0f, sampleRate);
    pluck.setFrequency (30000.0f, sampleRate);
    pluck.setFrequency (0.0f, sampleRate);
    pluck.setFrequency (-5.0f, sampleRate);
    EXPECT_NEAR (pluck.getString().getTargetDelay(), 100.227f, 1.0e-3f);
    EXPECT_EQ (pluck.getString().getFrequency(), 440.0f);
}

TEST (GayageumPluckOscillator, BurstLengthFollowsThePeriod)
{
    GayageumPluckOscillator pluck;
    startNote (pluck, 441.0f, 0.5f, 0.0f, 1.0f); // delay 100: 150 samples, clamped to 128
    // A reference, so the checks after the second startNote() read the rewritten burst.
    const auto& burst = pluck.getString().getBurst();

    for (int i = 0; i < 128; ++i)
    {
        // With no noise and full velocity the burst is a plain triangle: sample 32 has t = 0.25
        // and level 0.5, sample 64 the peak 1, sample 96 again 0.5.
        const float t = (float) i / 128.0f;
        ASSERT_NEAR (burst[(size_t) i], t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t, 1.0e-6f) << i;
    }

    startNote (pluck, sampleRate / 5.0f, 0.5f, 0.0f, 1.0f); // delay 5: 10 samples of triangle
    EXPECT_NEAR (pluck.getString().getTargetDelay(), 5.0f, 1.0e-4f);
    // Sample 5 of 10 is the peak, and sample 9 has t = 0.9, so 2 - 1.8 = 0.2.
    EXPECT_NEAR (burst[5], 1.0f, 1.0e-6f);
    EXPECT_NEAR (burst[9], 0.2f, 1.0e-6f);

    // The first pluck filled all 128 samples. A shorter burst must clear what is left of it, or
    // the old tail would sound in the new note.
    for (size_t i = 10; i < 128; ++i)
        ASSERT_EQ (burst[i], 0.0f) << i;
}

TEST (GayageumPluckOscillator, NoiseBurstDecaysWithinItsAmplitude)
{
    GayageumPluckOscillator pluck;
    startNote (pluck, 441.0f, 0.5f, 1.0f, 0.5f);
    const auto& burst = pluck.getString().getBurst();

    double energy = 0.0;

    for (size_t i = 0; i < 128; ++i)
    {
        const float t = (float) i / 128.0f;
        // Velocity 0.5 gives a bound that falls in a straight line from 1 at the start to 0.5 at
        // sample 64.
        ASSERT_LE (std::abs (burst[i]), 0.5f * (1.0f - t) * 2.0f + 1.0e-6f) << i;
        energy += (double) burst[i] * burst[i];
    }

    // A silent burst would also stay within the bound, so some energy is required. Noise that
    // filled the bound completely would have about 43.
    EXPECT_GT (energy, 1.0);
}

class PluckPitch : public ::testing::TestWithParam<float>
{
};

TEST_P (PluckPitch, RingsAtItsFrequency)
{
    const auto frequency = GetParam();
    GayageumPluckOscillator pluck;
    startNote (pluck, frequency, 0.5f, 0.5f, 1.0f);
    const auto out = play (pluck, frequency, 12000);

    const double expectedPeriod = sampleRate / frequency;
    // Lags from 0.7 to 1.3 periods keep the search away from half and double the period, which
    // could otherwise be taken for the pitch.
    const auto period =
        qsmeasure::autocorrelationPeriod (out, 3000, 4096, (int) (expectedPeriod * 0.7), (int) (expectedPeriod * 1.3));

    // The loop's low-pass adds a fraction of a sample to the period.
    EXPECT_NEAR (period, expectedPeriod + 0.35, expectedPeriod * 0.005 + 0.2);
    // Measured over the same window as the period, so that the pitch is not read from a string
    // that has all but died away.
    EXPECT_GT (qsmeasure::rms (out, 3000, 4096), 0.01);
    EXPECT_LT (qsmeasure::peak (out), 2.0f);
}

INSTANTIATE_TEST_SUITE_P (Notes, PluckPitch, ::testing::Values (110.0f, 220.0f, 440.0f, 880.0f), qstest::PrintedCaseName());

struct DecayCase
{
    float damping;
    double expectedLossDb; // of the fundamental between the two windows, 9000 samples apart

    friend void PrintTo (const DecayCase& c, std::ostream* os) { *os << "damping " << c.damping; }
};

class PluckDecay : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P (PluckDecay, FundamentalDecaysByTheLoopGain)
{
    // 220 Hz is the frequency the loop gain is computed for. Per period the fundamental loses the
    // loop gain, the write-back factor 0.9995 and (very little) of the low-pass.
    GayageumPluckOscillator pluck;
    // With the losses named above, the expected changes are about -10.8 dB for damping 0, -5.4 dB
    // for 0.5 and -0.2 dB for 1.
    startNote (pluck, 220.0f, GetParam().damping, 0.5f, 1.0f);
    const auto out = play (pluck, 220.0f, 16384);

    const auto early = qsmeasure::toneMagnitude (out, 1000, 4096, 220.0, sampleRate);
    const auto late = qsmeasure::toneMagnitude (out, 10000, 4096, 220.0, sampleRate);
    // Keeps the ratio below meaningful: the logarithm of a quotient with almost nothing in the
    // divisor would say nothing about the decay.
    ASSERT_GT (early, 1.0e-3);
    EXPECT_NEAR (20.0 * std::log10 (late / early), GetParam().expectedLossDb, 0.6);
}

// 9000 samples are 44.8 periods of the string (period 200.8 samples).
INSTANTIATE_TEST_SUITE_P (PerDamping, PluckDecay,
                          ::testing::Values (DecayCase { 0.0f, 44.8 * 20.0 * std::log10 (0.97315 * 0.9995) },
                                             DecayCase { 0.5f, 44.8 * 20.0 * std::log10 (0.98671 * 0.9995) },
                                             DecayCase { 1.0f, 44.8 * 20.0 * std::log10 (0.99996 * 0.9995) }),
                          qstest::PrintedCaseName());

TEST (GayageumPluckOscillator, FallsSilentAtA1024SampleBoundary)
{
    GayageumPluckOscillator pluck;
    // Damping 0 has the lowest loop gain and 880 Hz many periods per second, so the string dies
    // well within the five seconds.
    startNote (pluck, 880.0f, 0.0f, 0.5f, 1.0f);
    const auto out = play (pluck, 880.0f, 5 * 44100);

    ASSERT_FALSE (pluck.getString().isActive());

    size_t lastNonZero = 0;

    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            lastNonZero = i;

    EXPECT_GT (lastNonZero, 1024u);
    // Rounds the first silent sample up to a multiple of 1024: a last sound at 5000 gives 6024 /
    // 1024 = 5 and so 5120.
    const auto silentFrom = ((lastNonZero + 1) + 1023) / 1024 * 1024;
    EXPECT_LE (silentFrom, out.size());
    // 220500 calls leave a remainder of 340, so a multiple of 1024 shows that the index stood
    // still once the string was off.
    EXPECT_EQ (pluck.getString().getWriteIndex() % 1024, 0);

    for (size_t i = silentFrom; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f);

    // Excited again it sounds again.
    pluck.excite (1.0f);
    EXPECT_TRUE (pluck.getString().isActive());
    EXPECT_GT (qsmeasure::peak (play (pluck, 880.0f, 512)), 0.1f);
}

TEST (GayageumPluckOscillator, VelocityZeroSwitchesOffAtTheFirstBoundary)
{
    GayageumPluckOscillator pluck;
    startNote (pluck, 440.0f, 0.5f, 0.5f, 0.0f);

    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ (pluck.getNextSample(), 0.0f);

    // The string is silent from the start but still counts as active, because the level is checked
    // at the 1024th sample and not before.
    EXPECT_TRUE (pluck.getString().isActive());
    pluck.getNextSample();
    EXPECT_FALSE (pluck.getString().isActive());
}

TEST (GayageumPluckOscillator, FrequencyChangeGlidesTheDelay)
{
    GayageumPluckOscillator pluck;
    startNote (pluck, 441.0f, 0.5f, 0.5f, 1.0f);
    EXPECT_NEAR (pluck.getString().getCurrentDelay(), 100.0f, 1.0e-4f);

    pluck.setFrequency (882.0f, sampleRate);
    pluck.getNextSample();
    // Each sample covers a thousandth of the remaining distance: the first step from 100 towards
    // 50 is 0.05.
    EXPECT_NEAR (pluck.getString().getCurrentDelay(), 100.0f - 50.0f * 0.001f, 1.0e-4f);

    for (int i = 0; i < 20000; ++i)
        pluck.getNextSample();

    EXPECT_NEAR (pluck.getString().getCurrentDelay(), 50.0f, 0.01f);
}

TEST (GayageumPluckOscillator, SkipRunsTheStringAndStopsOnceSilent)
{
    GayageumPluckOscillator a, b;
    // Noise mix 0 gives both strings the same triangle burst, so their outputs can be compared
    // exactly.
    startNote (a, 440.0f, 0.5f, 0.0f, 1.0f);
    startNote (b, 440.0f, 0.5f, 0.0f, 1.0f);

    for (int i = 0; i < 777; ++i)
        a.getNextSample();

    b.skip (777);
    EXPECT_EQ (a.getNextSample(), b.getNextSample());

    // 100 seconds are far more than this note lasts, so the skip has to end with the string
    // switched off.
    b.skip (100 * 44100);
    EXPECT_FALSE (b.getString().isActive());
    EXPECT_EQ (b.getNextSample(), 0.0f);
}

TEST (GayageumPluckOscillator, ResetSilencesButKeepsTheTuning)
{
    GayageumPluckOscillator pluck;
    // Damping 1 differs from the initial 0.5, so the last check can tell a kept setting from a
    // restored default.
    startNote (pluck, 440.0f, 1.0f, 0.5f, 1.0f);
    play (pluck, 440.0f, 300);

    pluck.reset();
    EXPECT_FALSE (pluck.getString().isActive());
    EXPECT_EQ (pluck.getString().getWriteIndex(), 0);
    EXPECT_EQ (pluck.getNextSample(), 0.0f);
    EXPECT_NEAR (pluck.getString().getTargetDelay(), 100.227f, 1.0e-3f);
    EXPECT_NEAR (pluck.getString().getDampingCoefficient(), 0.95f, 1.0e-6f);
}
