/*
 * Drives a limiter with synthetic signals and checks the processed buffer, which is changed in
 * place, for level, exact pass-through and recovery. The fixture prepares a fresh limiter for each
 * test at 44.1 kHz, 512 samples and two channels, so gain state carries over from block to block
 * inside a test but not between tests. Settled levels are therefore read only after enough blocks
 * have run. The parameterised guard test first feeds extreme or non-finite input, then a sine
 * through the same limiter to show that its state has recovered.
 */
#include "processor/QSLimiterProcessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

/** Fills channels 0 and 1 with a sine of the amplitude, continuing at the given sample index. */
void fillSine (juce::AudioBuffer<float>& buffer, float amplitude, double frequency, int startIndex)
{
    // The channel limit lets the same helper serve a mono buffer, and leaves channels 2 and up for
    // the auxiliary output test to fill itself.
    for (int channel = 0; channel < juce::jmin (2, buffer.getNumChannels()); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (
                channel, i,
                amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (startIndex + i) / sampleRate));
}

float peakOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    return buffer.getMagnitude (channel, 0, buffer.getNumSamples());
}

class LimiterTest : public ::testing::Test
{
protected:
    LimiterTest() { limiter.prepareProcessor (sampleRate, blockSize, 2); }

    void process (juce::AudioBuffer<float>& buffer) { limiter.processBlock (buffer, midi); }

    QSLimiterProcessor limiter;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (LimiterTest, HoldsALoudMainOutputUnderFullScale)
{
    // A sine peaking at 2.0 (+6 dBFS) for one second.
    juce::AudioBuffer<float> buffer (2, blockSize);
    // Collects the peak only after block 40, about 0.48 s in, so that the attack does not count.
    // The input is 16 dB above the -10 dB threshold; at 4:1 that leaves 4 dB, hence -6 dBFS.
    float settledPeak = 0.0f;

    for (int block = 0; block * blockSize < (int) sampleRate; ++block)
    {
        // The start index keeps the phase running across blocks. Restarting the sine at each block
        // would add jumps that disturb the settled level.
        fillSine (buffer, 2.0f, 440.0, block * blockSize);
        process (buffer);

        for (int channel = 0; channel < 2; ++channel)
        {
            // Checked from the very first block, so the attack must stay under full scale too, not
            // just the settled signal.
            ASSERT_LE (peakOf (buffer, channel), 1.0f) << "block " << block;
            if (block > 40)
                settledPeak = juce::jmax (settledPeak, peakOf (buffer, channel));
        }
    }

    // The first stage brings +6 dBFS down 4:1 above -10 dB: -6 dBFS once settled, not silence.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (settledPeak), -6.0f, 1.0f);
}

TEST_F (LimiterTest, PassesAQuietOutputUnchanged)
{
    // Peaks at -12 dBFS: both stages idle and the output gain is 1 at a threshold of 0 dB.
    juce::AudioBuffer<float> buffer (2, blockSize), expected (2, blockSize);

    for (int block = 0; block < 40; ++block)
    {
        fillSine (buffer, 0.25f, 1000.0, block * blockSize);
        expected.makeCopyOf (buffer);
        process (buffer);

        // The comparison is exact: a gain a hair below 1 or a delay of one sample would fail it.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), expected.getSample (channel, i)) << block << "/" << i;
    }
}

TEST_F (LimiterTest, LeavesTheAuxiliaryOutputsAlone)
{
    juce::AudioBuffer<float> buffer (4, blockSize);
    fillSine (buffer, 2.0f, 440.0, 0);

    // Alternating 2.0 and -3.0 lies far over full scale, so limiting, clipping or clearing these
    // channels would change at least some samples.
    for (int channel = 2; channel < 4; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, i % 2 == 0 ? 2.0f : -3.0f);

    process (buffer);

    EXPECT_LE (peakOf (buffer, 0), 1.0f);
    for (int channel = 2; channel < 4; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), i % 2 == 0 ? 2.0f : -3.0f);
}

TEST_F (LimiterTest, ABlockLongerThanPreparedIsLimitedWhole)
{
    // 3587 samples are seven prepared blocks and a remainder of 3, so the length is neither within
    // the prepared size nor a multiple of it.
    juce::AudioBuffer<float> buffer (2, blockSize * 7 + 3);
    fillSine (buffer, 4.0f, 440.0, 0);
    process (buffer);

    EXPECT_LE (peakOf (buffer, 0), 1.0f);
    EXPECT_LE (peakOf (buffer, 1), 1.0f);
    // The peaks above cover the whole buffer, so an unprocessed tail at 4.0 would already fail
    // there. This lower bound catches a tail that was silenced instead.
    EXPECT_GT (buffer.getMagnitude (0, buffer.getNumSamples() - blockSize, blockSize), 0.1f) << "the tail was processed too";
}

TEST_F (LimiterTest, AMonoBufferIsLimited)
{
    // The limiter was prepared for two channels, so this block has fewer than it was told to
    // expect.
    juce::AudioBuffer<float> buffer (1, blockSize);
    fillSine (buffer, 3.0f, 440.0, 0);
    process (buffer);
    EXPECT_LE (peakOf (buffer, 0), 1.0f);
}

TEST_F (LimiterTest, DisabledLimiterLeavesTheBufferUntouched)
{
    // The input peaks at 2.0, which an active limiter would have to change, so equality shows that
    // the flag was obeyed.
    limiter.enabled = false;
    juce::AudioBuffer<float> buffer (2, blockSize), expected;
    fillSine (buffer, 2.0f, 440.0, 0);
    expected.makeCopyOf (buffer);
    process (buffer);

    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (buffer.getSample (0, i), expected.getSample (0, i));
}

namespace
{
enum class Input
{
    zeros,
    fullScale,
    plusHugeValue,
    minusHugeValue,
    random,
    notANumber
};

// Lets GoogleTest print the parameter by name. The array is indexed by the enumerator's value, so
// a new input needs its name at the same position.
std::ostream& operator<< (std::ostream& out, Input input)
{
    const char* names[] = { "zeros", "fullScale", "plus1e5", "minus1e5", "random", "notANumber" };
    return out << names[(int) input];
}

class LimiterGuard : public LimiterTest, public ::testing::WithParamInterface<Input>
{
};
} // namespace

TEST_P (LimiterGuard, OutputStaysFiniteAndWithinFullScale)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int block = 0; block < 100; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                float value = 0.0f;

                switch (GetParam())
                {
                    case Input::zeros:
                        value = 0.0f;
                        break;
                    case Input::fullScale:
                        // A square wave that changes sign every 32 samples, so it stays at full
                        // scale without being constant.
                        value = (i / 32) % 2 == 0 ? 1.0f : -1.0f;
                        break;
                    case Input::plusHugeValue:
                        value = 1.0e5f;
                        break;
                    case Input::minusHugeValue:
                        value = -1.0e5f;
                        break;
                    case Input::random:
                        value = random.nextFloat() * 2.0f - 1.0f;
                        break;
                    case Input::notANumber:
                        // NaN takes precedence: samples 0, 5 and 35 are NaN, 7 and 14 are
                        // infinite, and 1 to 4 are 0.5. Ordinary samples thus sit between the bad
                        // ones in the same block.
                        value = i % 5 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                           : (i % 7 == 0 ? std::numeric_limits<float>::infinity() : 0.5f);
                        break;
                }

                buffer.setSample (channel, i, value);
            }

        process (buffer);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = buffer.getSample (channel, i);
                // Checked before the range so that a NaN or an infinity is reported as non-finite
                // rather than as too loud.
                ASSERT_TRUE (std::isfinite (sample)) << "block " << block << " sample " << i;
                ASSERT_LE (std::abs (sample), 1.0f);
            }
    }

    // Nothing leaves the limiter broken: ordinary input plays again once the stages have
    // released (200 ms for the first stage, less than a second even after 1e5).
    for (int block = 0; block * blockSize < (int) sampleRate * 2; ++block)
    {
        fillSine (buffer, 0.5f, 440.0, block * blockSize);
        process (buffer);
    }

    // Only the last block is measured. A 0.5 sine peaks at -6 dBFS, 4 dB above the -10 dB
    // threshold; 4:1 leaves 1 dB, hence -9 dBFS. Gain still held down by the earlier input would
    // read lower.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (peakOf (buffer, 0)), -9.0f, 1.0f);
    EXPECT_TRUE (std::isfinite (peakOf (buffer, 0)));
}

INSTANTIATE_TEST_SUITE_P (Inputs, LimiterGuard,
                          ::testing::Values (Input::zeros, Input::fullScale, Input::plusHugeValue, Input::minusHugeValue,
                                             Input::random, Input::notANumber),
                          qstest::PrintedCaseName());
