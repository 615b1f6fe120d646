/*
 * Pins down what QSVelocityPreprocessor::process returns: by default each velocity from 0 to 127
 * comes back as it went in, and the settings then bend, window or vary it. Table rows each
 * configure a new preprocessor through its curve setters and compare one integer result. Random
 * variation is judged by its extremes and mean over many draws, and the setters by what their
 * getters give back.
 */
#include "engine/QSVelocityPreprocessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

TEST (QSVelocityPreprocessor, DefaultsReturnEveryVelocityUnchanged)
{
    QSVelocityPreprocessor preprocessor;

    for (int v = 0; v <= 127; ++v)
        ASSERT_EQ (preprocessor.process (v), v);

    // Input beyond either end is clamped even when no setting is active.
    EXPECT_EQ (preprocessor.process (-5), 0);
    EXPECT_EQ (preprocessor.process (300), 127);
}

namespace
{
struct CurveCase
{
    const char* name;
    int outLow, outHigh;
    float drive, compression;
    int input, expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as CurveCase.
void PrintTo (const CurveCase& c, std::ostream* os)
{
    *os << c.name << " " << c.input << " -> " << c.expected;
}

class VelocityCurve : public ::testing::TestWithParam<CurveCase>
{
};
} // namespace

TEST_P (VelocityCurve, MapsTheNamedSetting)
{
    const auto& c = GetParam();
    QSVelocityPreprocessor preprocessor;
    preprocessor.setOutLow (c.outLow);
    preprocessor.setOutHigh (c.outHigh);
    preprocessor.setDrive (c.drive);
    preprocessor.setCompression (c.compression);
    EXPECT_EQ (preprocessor.process (c.input), c.expected);
}

// Drive acts before the output window: drive 1 alone turns 10 into 47, and 47 scaled to 20..100 is
// about 49.6, for which the last row expects 49. Compression 1 moves values away from the middle
// (64 to 87, 32 to 8), while -1 draws them towards it (32 to 61) but keeps 0 at 0.
INSTANTIATE_TEST_SUITE_P (
    Settings, VelocityCurve,
    ::testing::Values (
        CurveCase { "window 20..100", 20, 100, 0.0f, 0.0f, 127, 100 }, CurveCase { "window 20..100", 20, 100, 0.0f, 0.0f, 0, 20 },
        CurveCase { "window 20..100", 20, 100, 0.0f, 0.0f, 64, 60 },
        CurveCase { "window downwards", 100, 20, 0.0f, 0.0f, 0, 100 },
        CurveCase { "window downwards", 100, 20, 0.0f, 0.0f, 127, 20 }, CurveCase { "drive 1", 0, 127, 1.0f, 0.0f, 10, 47 },
        CurveCase { "drive 1", 0, 127, 1.0f, 0.0f, 127, 126 }, CurveCase { "drive 0.5", 0, 127, 0.5f, 0.0f, 10, 28 },
        CurveCase { "drive -1", 0, 127, -1.0f, 0.0f, 10, 2 }, CurveCase { "drive -1", 0, 127, -1.0f, 0.0f, 127, 96 },
        CurveCase { "drive -1", 0, 127, -1.0f, 0.0f, 0, 0 }, CurveCase { "compression 1", 0, 127, 0.0f, 1.0f, 64, 87 },
        CurveCase { "compression 1", 0, 127, 0.0f, 1.0f, 32, 8 }, CurveCase { "compression 1", 0, 127, 0.0f, 1.0f, 127, 127 },
        CurveCase { "compression -1", 0, 127, 0.0f, -1.0f, 64, 63 }, CurveCase { "compression -1", 0, 127, 0.0f, -1.0f, 32, 61 },
        CurveCase { "compression -1", 0, 127, 0.0f, -1.0f, 127, 126 }, CurveCase { "compression -1", 0, 127, 0.0f, -1.0f, 0, 0 },
        CurveCase { "drive 1 into window", 20, 100, 1.0f, 0.0f, 10, 49 }),
    qstest::PrintedCaseName());

TEST (QSVelocityPreprocessor, RandomVariationStaysInRange)
{
    QSVelocityPreprocessor preprocessor;
    preprocessor.setRandom (64);

    for (int input : { 0, 64, 127 })
    {
        int lowest = 127, highest = 0;
        double sum = 0.0;
        // The checks below need the extremes to turn up, so a much smaller count could make them
        // fail by chance.
        const int draws = 20000;

        for (int i = 0; i < draws; ++i)
        {
            const auto v = preprocessor.process (input);
            ASSERT_GE (v, 0);
            ASSERT_LE (v, 127);
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
            sum += v;
        }

        // Up to 64/127 of the range either way, then clamped.
        EXPECT_EQ (lowest, std::max (0, input - 64)) << input;
        EXPECT_GE (highest, std::min (127, input + 63)) << input;
        EXPECT_LE (highest, std::min (127, input + 64)) << input;

        // Only the middle input has a simple mean, 63.5 for an even spread over 0..127; at 0 and
        // 127 clamping piles results up at one end.
        if (input == 64)
        {
            EXPECT_NEAR (sum / draws, 63.5, 1.0);
        }
    }
}

TEST (QSVelocityPreprocessor, SettersClampToTheirRanges)
{
    QSVelocityPreprocessor preprocessor;
    preprocessor.setOutLow (-3);
    preprocessor.setOutHigh (200);
    preprocessor.setDrive (4.0f);
    preprocessor.setCompression (-4.0f);
    preprocessor.setRandom (100);

    EXPECT_EQ (preprocessor.getOutLow(), 0);
    EXPECT_EQ (preprocessor.getOutHigh(), 127);
    EXPECT_EQ (preprocessor.getDrive(), 1.0f);
    EXPECT_EQ (preprocessor.getCompression(), -1.0f);
    EXPECT_EQ (preprocessor.getRandom(), 64);

    // NaN compares false with everything, so an ordinary range clamp may let it through; the
    // setter has to turn it into 0.
    preprocessor.setDrive (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (preprocessor.getDrive(), 0.0f);

    preprocessor.resetToDefaults();
    EXPECT_EQ (preprocessor.getCompression(), 0.0f);
    EXPECT_EQ (preprocessor.getRandom(), 0);

    for (int v = 0; v <= 127; ++v)
        ASSERT_EQ (preprocessor.process (v), v);
}
