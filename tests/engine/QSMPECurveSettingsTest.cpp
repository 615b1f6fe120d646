/*
 * Checks the curves that shape MPE timbre and pressure. An input from 0 to 1 is raised to an
 * exponent that comes from the sensitivity, then scaled between min and max; the 14-bit forms do
 * the same over 0 to 16383 and round. Timbre and pressure have settings of their own, so tests
 * that set one check that the other stays straight.
 */
#include "engine/QSMPECurveSettings.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

TEST (QSMPECurveSettings, ExponentFollowsTheSkewedSensitivity)
{
    QSMPECurveSettings curves;
    EXPECT_NEAR (curves.getExponent (-100.0f), 0.001, 1.0e-12);
    EXPECT_NEAR (curves.getExponent (0.0f), 1.0, 1.0e-9);
    EXPECT_NEAR (curves.getExponent (100.0f), 20.0, 1.0e-9);

    // The skew makes sensitivity 0, the middle, give exponent 1: 0.5^(1/skew) is 0.999/19.999, and
    // 0.001 + 0.999 is 1. Sensitivity 50 is 0.75 of the way and gives about 5.77; -50 gives about
    // 0.051.
    const double skew = std::log (0.5) / std::log (0.999 / 19.999);
    EXPECT_NEAR (curves.getExponent (50.0f), 0.001 + 19.999 * std::pow (0.75, 1.0 / skew), 1.0e-9);
    EXPECT_NEAR (curves.getExponent (-50.0f), 0.001 + 19.999 * std::pow (0.25, 1.0 / skew), 1.0e-9);
}

TEST (QSMPECurveSettings, DefaultsReturnEvery14BitValueUnchanged)
{
    QSMPECurveSettings curves;

    for (int v = 0; v <= 16383; ++v)
    {
        ASSERT_EQ (curves.applyTimbreCurve14Bit (v), v);
        ASSERT_EQ (curves.applyPressureCurve14Bit (v), v);
    }

    EXPECT_FLOAT_EQ (curves.applyTimbreCurve (0.3f), 0.3f);
}

namespace
{
struct MPECase
{
    float sensitivity, min, max;
    int input, expected;

    friend void PrintTo (const MPECase& c, std::ostream* os)
    {
        *os << "sensitivity " << c.sensitivity << " min " << c.min << " max " << c.max << " input " << c.input;
    }
};

class TimbreCurve : public ::testing::TestWithParam<MPECase>
{
};
} // namespace

TEST_P (TimbreCurve, MapsEndsAndMiddle)
{
    const auto& c = GetParam();
    QSMPECurveSettings curves;
    curves.setTimbreSensitivity (c.sensitivity);
    curves.setTimbreMin (c.min);
    curves.setTimbreMax (c.max);
    EXPECT_EQ (curves.applyTimbreCurve14Bit (c.input), c.expected);

    // The pressure curve has fields of its own and stays straight.
    EXPECT_EQ (curves.applyPressureCurve14Bit (c.input), c.input);
}

// With min 0.25, input 0 gives 0.25 * 16383 = 4095.75, rounded to 4096. Sensitivity 100 is
// exponent 20: 15000 / 16383 is 0.9156, its 20th power about 0.171, so 2808. A min above max turns
// the curve over, and equal ones give 4915 for any input.
INSTANTIATE_TEST_SUITE_P (Settings, TimbreCurve,
                          ::testing::Values (MPECase { 0.0f, 0.25f, 0.75f, 0, 4096 },
                                             MPECase { 0.0f, 0.25f, 0.75f, 16383, 12287 },
                                             MPECase { 0.0f, 0.25f, 0.75f, 8192, 8192 }, MPECase { 100.0f, 0.0f, 1.0f, 8192, 0 },
                                             MPECase { 100.0f, 0.0f, 1.0f, 16383, 16383 },
                                             MPECase { 100.0f, 0.0f, 1.0f, 15000, 2808 },
                                             MPECase { -100.0f, 0.0f, 1.0f, 1, 16225 }, MPECase { -100.0f, 0.0f, 1.0f, 0, 0 },
                                             MPECase { 0.0f, 0.8f, 0.2f, 0, 13106 }, MPECase { 0.0f, 0.8f, 0.2f, 16383, 3277 },
                                             MPECase { 40.0f, 0.3f, 0.3f, 0, 4915 }, MPECase { -70.0f, 0.3f, 0.3f, 16383, 4915 }),
                          qstest::PrintedCaseName());

TEST (QSMPECurveSettings, PressureCurveUsesItsOwnFields)
{
    QSMPECurveSettings curves;
    curves.setPressureSensitivity (100.0f);
    curves.setPressureMin (0.1f);
    curves.setPressureMax (0.9f);

    // The ends don't depend on the exponent: 0.1 * 16383 is 1638.3 and 0.9 * 16383 is 14744.7.
    EXPECT_EQ (curves.applyPressureCurve14Bit (0), 1638);
    EXPECT_EQ (curves.applyPressureCurve14Bit (16383), 14745);
    EXPECT_NEAR (curves.applyPressureCurve (0.5f), 0.1f + 0.8f * std::pow (0.5f, 20.0f), 1.0e-6f);
    EXPECT_EQ (curves.applyTimbreCurve14Bit (8192), 8192);
}

TEST (QSMPECurveSettings, SettersClampAndOutOfRangeInputIsClamped)
{
    QSMPECurveSettings curves;
    curves.setTimbreSensitivity (500.0f);
    curves.setTimbreMin (-1.0f);
    curves.setTimbreMax (3.0f);
    EXPECT_EQ (curves.getTimbreSensitivity(), 100.0f);
    EXPECT_EQ (curves.getTimbreMin(), 0.0f);
    EXPECT_EQ (curves.getTimbreMax(), 1.0f);

    // Sensitivity is at 100 here, but 0 and 1 stay the same under any positive exponent, so these
    // show the input clamp alone.
    EXPECT_EQ (curves.applyTimbreCurve14Bit (-20), 0);
    EXPECT_EQ (curves.applyTimbreCurve14Bit (20000), 16383);

    curves.resetToDefaults();
    EXPECT_EQ (curves.getTimbreSensitivity(), 0.0f);
    // With exponent 20 still set, 1234 would come out as 0.
    EXPECT_EQ (curves.applyTimbreCurve14Bit (1234), 1234);
}
