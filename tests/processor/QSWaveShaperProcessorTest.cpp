/*
 * Checks the wave shaper's curve against tanh, then the level that whole processors settle to, and
 * last its behaviour in a chain under extreme settings and input. A sample is scaled by the drive,
 * shaped, and scaled by the output level. Each level case sets the skip flag before processing,
 * since that flag decides whether neutral settings pass the input through or still bend it.
 */
#include "QSFilterEffectTestSupport.h"

#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSWaveShaperProcessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST (WaveShaperProcessorTest, CurveFollowsTanhInsideAndBeyondTheRationalRange)
{
    QSWaveShaperProcessor shaper;

    // The points lie on both sides of zero and run far into the flat part of the curve, where tanh
    // is practically 1 or -1.
    for (float y : { -30.0f, -12.3f, -5.0f, -1.0f, 0.0f, 0.5f, 3.0f, 5.0f, 6.0f, 19.99f, 25.0f })
        EXPECT_NEAR (shaper.shape (y), std::tanh (y), 2.0e-3f) << y;

    // Infinity and NaN must not get through, as a single such sample could spread into later
    // output.
    EXPECT_TRUE (std::isfinite (shaper.shape (std::numeric_limits<float>::infinity())));
    EXPECT_TRUE (std::isfinite (shaper.shape (std::numeric_limits<float>::quiet_NaN())));
}

struct ShaperCase
{
    const char* xml;
    bool skipWhenInactive;
    float input;
    float expected;

    friend void PrintTo (const ShaperCase& c, std::ostream* os)
    {
        *os << c.xml << (c.skipWhenInactive ? " skipped when inactive " : " ") << c.input;
    }
};

class WaveShaperLevelTest : public ::testing::TestWithParam<ShaperCase>
{
};

// A constant input settles to the curve's value (oversampled or not).
TEST_P (WaveShaperLevelTest, ConstantInputSettles)
{
    const auto& c = GetParam();
    auto processor = qstest::makePreparedEffect (c.xml, 44100.0, 256);
    ASSERT_NE (processor, nullptr);
    processor->skipWhenInactive = c.skipWhenInactive;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, c.input);

        processor->processWithModulation (buffer, midi, nullptr, 0, -1, 0, nullptr, 0);
    }

    // The last sample of the fortieth block is read, after 10240 constant samples, so any start-up
    // transient has had time to fade.
    EXPECT_NEAR (buffer.getSample (0, 255), c.expected, 2.0e-3f) << c.xml;
    EXPECT_NEAR (buffer.getSample (1, 255), c.expected, 2.0e-3f) << c.xml;
}

// With skipping on, neutral settings return 0.5 itself; with it off, the curve gives about 0.462.
// The third and fourth cases differ only in highQuality and must agree. In the last, drive counts
// as 1000 and output level as 10; tanh(251) is 1, so the result is 10.
INSTANTIATE_TEST_SUITE_P (
    Levels, WaveShaperLevelTest,
    ::testing::Values (
        ShaperCase { R"(<effect type="wave_shaper" drive="1" driveBoost="0" outputLevel="1"/>)", true, 0.5f, 0.5f },
        ShaperCase { R"(<effect type="wave_shaper" drive="1" driveBoost="0" outputLevel="1" highQuality="0"/>)", false, 0.5f,
                     std::tanh (0.5f) },
        ShaperCase { R"(<effect type="wave_shaper" drive="2" driveBoost="0" outputLevel="0.5" highQuality="0"/>)", false, 3.0f,
                     std::tanh (6.0f) * 0.5f },
        ShaperCase { R"(<effect type="wave_shaper" drive="2" driveBoost="0" outputLevel="0.5"/>)", false, 3.0f,
                     std::tanh (6.0f) * 0.5f },
        ShaperCase { R"(<effect type="wave_shaper" drive="5000" driveBoost="3" outputLevel="50" highQuality="0"/>)", false,
                     0.001f, std::tanh (1000.0f * 0.001f * 251.0f) * 10.0f }),
    qstest::PrintedCaseName());

TEST (WaveShaperProcessorTest, ExtremeInputsStayFiniteAndBoundedInAChain)
{
    QSEffectChain chain (nullptr);
    chain.rebuild ({ qstest::makeSettingFromXml (R"(<effect type="wave_shaper" drive="1e30" outputLevel="1e30"/>)") });
    chain.prepare (48000.0, 128, 2, true);
    ASSERT_NE (chain.getProcessor (0), nullptr);
    EXPECT_EQ (chain.getProcessor (0)->getName(), juce::String ("WaveShaper"));

    juce::AudioBuffer<float> buffer (2, 300);
    juce::MidiBuffer midi;

    for (int block = 0; block < 60; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 300; ++i)
            {
                // Whole blocks of silence, 1, -1e5 and sample-by-sample alternation follow one
                // another, so the chain also meets large jumps at block edges.
                const float values[] = { 0.0f, 1.0f, -1.0e5f, (i % 2 == 0) ? 1.0e5f : -1.0e5f };
                buffer.setSample (ch, i, values[block % 4]);
            }

        chain.process (buffer, midi, nullptr);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 300; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
                // Three times the output level limit of 10, which leaves room for overshoot.
                ASSERT_LE (std::abs (buffer.getSample (ch, i)), 30.0f);
            }
    }
}
} // namespace
