/*
 * Checks the pitch shift effect by the sound it makes: a sine goes in, and the zero crossings of
 * the output give the frequency that came out. Processors are built from XML attributes through
 * the shared test support, so parsing, preparing and processing are exercised together. The
 * measurement helper feeds continuous blocks and ignores the first second, which leaves the effect
 * time to settle. Where a test needs the shift in use rather than the sound, it reads the applied
 * semitones, which stay at -999 until the shifters are reached. The last two tests cover extreme
 * values and allocation while playing in a chain.
 */
#include "processor/effects/QSStkPitchShiftProcessor.h"
#include "QSAllocationCounter.h"
#include "QSEffectChainTestSupport.h"
#include "QSEffectGuardSupport.h"
#include "QSFilterEffectTestSupport.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSStkLock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Builds the effect from an XML element holding the given attributes, already prepared for the
// rate and block size. The result is null when the element does not yield a pitch shifter, so
// callers assert on it before use.
std::unique_ptr<QSStkPitchShiftProcessor> makeShifter (const juce::String& attributes, double rate = 44100.0, int blockSize = 256)
{
    auto processor = qstest::makePreparedEffect ("<effect type=\"pitch_shift\" " + attributes + "/>", rate, blockSize);
    auto* shifter = dynamic_cast<QSStkPitchShiftProcessor*> (processor.get());

    if (shifter == nullptr)
        return nullptr;

    // Ownership moves from the base pointer to the derived one. Without the release both smart
    // pointers would delete the same object. On the null path above, the base pointer still owns
    // the processor and deletes it.
    processor.release();
    return std::unique_ptr<QSStkPitchShiftProcessor> (shifter);
}

/** Feeds a sine through the processor for two seconds (blocks of 256, every channel the same)
    and gives the frequency of each output channel over the second second, by zero crossings.
    blockModulation, when given, is used for every block. */
std::vector<double> measureShiftedFrequency (QSModulatableProcessorBase& processor, double frequency, double rate,
                                             int channels = 2, const QSModulationData* blockModulation = nullptr)
{
    // The loop runs in whole blocks, so at 44100 Hz the 88200 samples become 345 blocks, or 88320
    // samples. The 120 extra samples shift the result by about 0.3 percent, roughly 1.2 Hz at 440
    // Hz, which the tolerances of the tests have to leave room for.
    const int total = 2 * (int) rate, blockSize = 256;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<int> crossings ((size_t) channels, 0);
    std::vector<float> previous ((size_t) channels, 0.0f);

    for (int start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // The phase comes from the absolute sample index, so the sine runs on across block
            // edges. Restarting it in each block would add jumps, and with them false crossings.
            const float x = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate));

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, x);
        }

        processor.processWithModulation (buffer, midi, blockModulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = buffer.getSample (c, i);

                // A crossing is a change of sign between neighbouring samples. Counting starts at
                // the second half, after the start-up of the effect.
                if (start + i >= total / 2 && ((previous[(size_t) c] < 0.0f) != (y < 0.0f)))
                    ++crossings[(size_t) c];

                // Kept across blocks and also during the uncounted first second, so a crossing on
                // a block edge is seen and the first counted sample has a real predecessor.
                previous[(size_t) c] = y;
            }
    }

    std::vector<double> result;

    // One cycle crosses zero twice, so 880 crossings in the one counted second give 440 Hz.
    for (int count : crossings)
        result.push_back (count / 2.0 / ((total - total / 2) / rate));

    return result;
}
} // namespace

TEST (QSStkPitchShiftProcessorTest, ShiftsASineByTheSemitonesOfTheSetting)
{
    struct Case
    {
        const char* pitchShift;
        // Output frequency over input frequency, 2 to the power of semitones / 12: 7 semitones
        // give about 1.498.
        double expectedRatio;
    };

    // Beyond two octaves either way the shift is clamped.
    const Case cases[] = { { "12", 2.0 },
                           { "7", std::pow (2.0, 7.0 / 12.0) },
                           { "-5", std::pow (2.0, -5.0 / 12.0) },
                           { "-12", 0.5 },
                           { "24", 4.0 },
                           { "30", 4.0 },
                           { "-30", 0.25 } };

    // Each case gets a fresh shifter, so no earlier shift leaks in. The tolerance is 2 percent of
    // the ratio, for example 0.01 around 0.5.
    for (const auto& c : cases)
    {
        auto shifter = makeShifter (juce::String ("pitchShift=\"") + c.pitchShift + "\" mix=\"1\"");
        ASSERT_NE (shifter, nullptr);

        for (double frequency : measureShiftedFrequency (*shifter, 440.0, 44100.0))
            EXPECT_NEAR (frequency / 440.0, c.expectedRatio, 0.02 * c.expectedRatio) << c.pitchShift;
    }
}

// With no attributes the shift is 0 and the mix 1, so the output is fully wet and still has to
// keep its pitch.
TEST (QSStkPitchShiftProcessorTest, WithoutAttributesTheSignalPassesTheShifterUnshifted)
{
    auto shifter = makeShifter ("");
    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (shifter->getName(), "PitchShift");
    EXPECT_FLOAT_EQ (shifter->baseSemitones.load(), 0.0f);
    EXPECT_FLOAT_EQ (shifter->baseMix.load(), 1.0f);

    for (double frequency : measureShiftedFrequency (*shifter, 440.0, 44100.0))
        EXPECT_NEAR (frequency, 440.0, 2.0);

    // Zero here, and not -999, shows that the shifters did run and were given a shift of 0.
    EXPECT_FLOAT_EQ (shifter->getAppliedSemitones(), 0.0f);
}

TEST (QSStkPitchShiftProcessorTest, MixZeroPassesTheDrySignalAndWithTheSkipFlagTouchesNothing)
{
    auto shifter = makeShifter ("pitchShift=\"7\" mix=\"0\"");
    ASSERT_NE (shifter, nullptr);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < 256; ++i)
    {
        // Sine on one channel and cosine on the other, so swapped or merged channels would fail
        // the comparison.
        buffer.setSample (0, i, (float) std::sin (i * 0.1));
        buffer.setSample (1, i, (float) std::cos (i * 0.1));
    }

    juce::AudioBuffer<float> original;
    original.makeCopyOf (buffer);
    shifter->processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (c, i), original.getSample (c, i));

    auto skipped = makeShifter ("pitchShift=\"7\" mix=\"0\"");
    ASSERT_NE (skipped, nullptr);
    // Set before the first block, because the check below relies on no block having reached the
    // shifters.
    skipped->skipWhenInactive = true;
    skipped->processBlock (buffer, midi);
    EXPECT_EQ (skipped->getAppliedSemitones(), -999.0f); // the shifters were never reached
}

TEST (QSStkPitchShiftProcessorTest, AOneChannelBufferIsShiftedOnChannelZero)
{
    auto shifter = makeShifter ("pitchShift=\"12\"");
    ASSERT_NE (shifter, nullptr);
    const auto frequencies = measureShiftedFrequency (*shifter, 300.0, 44100.0, 1);
    ASSERT_EQ (frequencies.size(), 1u);
    EXPECT_NEAR (frequencies[0], 600.0, 12.0);

    // Prepared for one channel, the processor also reports one output.
    shifter->prepareProcessor (44100.0, 256, 1);
    EXPECT_EQ (shifter->getNumOutputChannels(), 1);
    EXPECT_EQ (shifter->getTotalNumOutputChannels(), 1);
}

// The order of creation matters: the 96000 Hz instance is made last, which is why that rate is the
// one found in STK below.
TEST (QSStkPitchShiftProcessorTest, TwoInstancesAtDifferentRatesKeepTheirOwnShift)
{
    auto at44 = makeShifter ("pitchShift=\"12\"", 44100.0);
    auto at96 = makeShifter ("pitchShift=\"-12\"", 96000.0);
    ASSERT_NE (at44, nullptr);
    ASSERT_NE (at96, nullptr);

    // STK's rate is the last one prepared; neither instance depends on it while processing.
    {
        // The lock is held for this read and ends with the braces, before the measurements start.
        const QSStkLock stkLock;
        EXPECT_EQ (QSStkLock::getStkSampleRate(), 96000.0);
    }

    for (double frequency : measureShiftedFrequency (*at44, 500.0, 44100.0))
        EXPECT_NEAR (frequency, 1000.0, 20.0);

    for (double frequency : measureShiftedFrequency (*at96, 500.0, 96000.0))
        EXPECT_NEAR (frequency, 250.0, 5.0);

    // Preparing one again for another rate, and making more, changes nothing for the other.
    at96->prepareProcessor (22050.0, 256, 2);
    auto another = makeShifter ("pitchShift=\"3\"", 8000.0);

    for (double frequency : measureShiftedFrequency (*at44, 500.0, 44100.0))
        EXPECT_NEAR (frequency, 1000.0, 20.0);
}

// One shifter goes through three runs in a row, so each run also shows that the modulation of the
// run before has not stuck.
TEST (QSStkPitchShiftProcessorTest, AModulatedShiftReturnsToTheSettingsShift)
{
    auto shifter = makeShifter ("pitchShift=\"0\"");
    ASSERT_NE (shifter, nullptr);
    const auto modulation =
        qstest::makeEffectModulation ({ QSBindingParameter::FX_PITCH_SHIFT }, 12.0, QSModulationEntry::set, 4);

    for (double frequency : measureShiftedFrequency (*shifter, 440.0, 44100.0, 2, &modulation))
        EXPECT_NEAR (frequency, 880.0, 18.0);

    EXPECT_FLOAT_EQ (shifter->getAppliedSemitones(), 12.0f);

    // Modulation data whose entries address another parameter: the setting's shift is back.
    const auto other = qstest::makeEffectModulation ({ QSBindingParameter::FX_DRIVE }, 5.0, QSModulationEntry::set, 4);

    for (double frequency : measureShiftedFrequency (*shifter, 440.0, 44100.0, 2, &other))
        EXPECT_NEAR (frequency, 440.0, 9.0);

    EXPECT_FLOAT_EQ (shifter->getAppliedSemitones(), 0.0f);

    // A modulated shift beyond two octaves is clamped.
    const auto far = qstest::makeEffectModulation ({ QSBindingParameter::FX_PITCH_SHIFT }, 40.0, QSModulationEntry::add, 4);
    // The setting's 0 plus 40 makes 40, which is limited to 24. The measured frequencies are
    // dropped; the run is needed to get the modulation applied.
    measureShiftedFrequency (*shifter, 440.0, 44100.0, 2, &far);
    EXPECT_FLOAT_EQ (shifter->getAppliedSemitones(), 24.0f);
}

TEST (QSStkPitchShiftProcessorTest, GuardAndParameterSweepStayFiniteAndBounded)
{
    const char* settings[] = { "pitchShift=\"24\" mix=\"1\"", "pitchShift=\"-24\" mix=\"0.5\"", "pitchShift=\"1e30\" mix=\"-3\"",
                               "pitchShift=\"-1e30\" mix=\"1e30\"" };
    // Infinity and NaN are included because a plain range limit can let NaN through, and one such
    // value could then stay in the effect's state.
    const double modulatedValues[] = {
        0.0, 100.0, -100.0, 1.0e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()
    };

    for (const char* attributes : settings)
        for (int channels : { 1, 2 })
        {
            // One shifter serves the plain run and the six modulated ones, so a bad value left
            // behind by one run would show in the next.
            auto shifter = makeShifter (attributes);
            ASSERT_NE (shifter, nullptr);
            const auto plain = qstest::runGuard (*shifter, channels, 256);
            EXPECT_TRUE (plain.allFinite) << attributes;
            // Two crossfaded taps of the input: never more than twice its peak.
            EXPECT_LE (plain.maxOutput, 2.0f * 1.0e5f) << attributes;

            for (double value : modulatedValues)
            {
                // The same value drives both shift and mix, so the mix is pushed far outside its
                // range as well.
                const auto modulation = qstest::makeEffectModulation (
                    { QSBindingParameter::FX_PITCH_SHIFT, QSBindingParameter::FX_MIX }, value, QSModulationEntry::set, 4);
                const auto result = qstest::runGuard (*shifter, channels, 256, &modulation, 32);
                EXPECT_TRUE (result.allFinite) << attributes << " " << value;
                EXPECT_LE (result.maxOutput, 2.0f * 1.0e5f) << attributes << " " << value;
            }
        }
}

// The chain makes the effect itself here. 400 Hz raised by 12 semitones should give 800 Hz on
// channel 1.
TEST (QSStkPitchShiftProcessorTest, PlaysInAnEffectChainWithoutAllocating)
{
    QSEffectChain chain (nullptr);
    chain.rebuild ({ qstest::makeSettingFromXml (R"(<effect type="pitch_shift" pitchShift="12"/>)") });
    chain.prepare (48000.0, 256, 2, true);
    ASSERT_EQ (chain.getNumActive(), 1);
    EXPECT_EQ (chain.getProcessor (0)->getName(), "PitchShift");

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    int crossings = 0;
    float previous = 0.0f;
    std::size_t allocations = 0;

    for (int start = 0; start < 96000; start += 256)
    {
        for (int i = 0; i < 256; ++i)
        {
            const float x = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 400.0 * (start + i) / 48000.0);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        {
            // The counter lives around the process call alone, so the test's own work stays out of
            // the count. Frees count too, since releasing memory is as unwelcome on the audio
            // thread as allocating it.
            qsalloc::ScopedAllocationCounter counter;
            chain.process (buffer, midi, nullptr);
            allocations += counter.getNumAllocations() + counter.getNumFrees();
        }

        for (int i = 0; i < 256; ++i)
        {
            const float y = buffer.getSample (1, i);

            // 96000 samples are exactly 375 blocks, so the counted part is one full second and
            // about 1600 crossings are expected.
            if (start + i >= 48000 && ((previous < 0.0f) != (y < 0.0f)))
                ++crossings;

            previous = y;
        }
    }

    EXPECT_NEAR (crossings / 2.0, 800.0, 16.0);
    EXPECT_EQ (allocations, 0u);
}
