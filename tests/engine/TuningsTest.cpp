/*
 * Exercises the tuning engine from text to pitch: scale text and keyboard mapping text are parsed
 * into plain values, the two are combined in a Tuning, and the resulting frequencies are checked
 * per note number. Expected values come from ratios or powers of two worked out beside each check,
 * so a failure points to either the parsing or the note-to-degree arithmetic. Malformed text runs
 * through two parameterized suites that expect the parser to throw, while the last test covers
 * input that parses but cannot form a usable tuning.
 */
#include "engine/Tunings.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

namespace
{
// Positive when b is the higher pitch; a ratio of 2 gives 1200 and a ratio of 1 gives 0.
double centsBetween (double a, double b)
{
    return 1200.0 * std::log2 (b / a);
}

// The 1/1 start is implied, so the seven listed tones are degrees 1 to 7 and tones[1] is 5/4. The
// last one, 2, is also the period at which the scale repeats.
const char* justMajorScale = "! just.scl\n"
                             "!\n"
                             "Just major, with a trailing comment on a tone\n"
                             " 7\n"
                             "!\n"
                             "9/8\n"
                             "5/4   major third\n"
                             "4/3\n"
                             "3/2\n"
                             "5/3\n"
                             "15/8\n"
                             "2\n";
} // namespace

TEST (Tunings, EqualTemperamentWithTheDefaultMappingIsStandardPitch)
{
    const Tunings::Tuning tuning;
    EXPECT_NEAR (tuning.getFrequency (69), 440.0, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (60), 261.6255653, 1.0e-6);
    EXPECT_NEAR (tuning.getFrequencyRatio (0), 1.0, 1.0e-12);
    EXPECT_NEAR (tuning.getFrequency (-12), Tunings::midiNoteZeroFrequency / 2.0, 1.0e-9);
    // Notes beyond the MIDI range continue the same formula. This one is near 20 MHz, hence the
    // wider absolute tolerance.
    EXPECT_NEAR (tuning.getFrequency (255), 440.0 * std::exp2 ((255 - 69) / 12.0), 1.0e-3);
    // Note numbers are clamped to -256..255, so a note outside gets exactly the value at the
    // nearer end.
    EXPECT_EQ (tuning.getFrequencyRatio (400), tuning.getFrequencyRatio (255));
    EXPECT_EQ (tuning.getFrequencyRatio (-400), tuning.getFrequencyRatio (-256));
}

TEST (Tunings, ParsesAScalaScaleWithRatiosCentsAndComments)
{
    const auto scale = Tunings::parseScalaScale (justMajorScale);
    EXPECT_EQ (scale.description, "Just major, with a trailing comment on a tone");
    // Fatal on a mismatch, because the next check indexes into the tones.
    ASSERT_EQ (scale.getCount(), 7);
    EXPECT_NEAR (scale.tones[1].cents, 1200.0 * std::log2 (1.25), 1.0e-9);
    EXPECT_NEAR (scale.getPeriodCents(), 1200.0, 1.0e-9);

    // A blank first line is a valid empty description and must not be skipped, or the count would
    // be taken as the description. The dot in "1200." marks it as cents; without it the value
    // would be the ratio 1200/1.
    const auto cents = Tunings::parseScalaScale ("\n3\n100.0\n-50.5 below\n1200.\n");
    EXPECT_EQ (cents.description, "");
    EXPECT_NEAR (cents.tones[1].cents, -50.5, 1.0e-12);
    // Degrees below zero borrow from the period beneath: -1 is one period down plus degree 2, so
    // -1200 - 50.5 = -1250.5.
    EXPECT_NEAR (cents.getCentsOfDegree (-1), -1200.0 + -50.5, 1.0e-9);
    // Degree 4 is one period of three tones plus degree 1: 1200 + 100.
    EXPECT_NEAR (cents.getCentsOfDegree (4), 1300.0, 1.0e-9);
}

TEST (Tunings, ScaleWithTheDefaultMappingStartsOnMiddleC)
{
    const Tunings::Tuning tuning (Tunings::parseScalaScale (justMajorScale), Tunings::defaultKeyboardMapping());
    const double c = 261.6255653;
    EXPECT_NEAR (tuning.getFrequency (60), c, 1.0e-6);
    EXPECT_NEAR (tuning.getFrequency (61), c * 9.0 / 8.0, 1.0e-6);
    EXPECT_NEAR (tuning.getFrequency (62), c * 5.0 / 4.0, 1.0e-6);
    // With the default mapping each key is one scale degree, so this seven-tone scale reaches its
    // octave 7 keys up, not 12.
    EXPECT_NEAR (tuning.getFrequency (67), c * 2.0, 1.0e-6);
    EXPECT_NEAR (tuning.getFrequency (59), c * 15.0 / 16.0, 1.0e-6);
    // 14 keys below 60 is exactly two periods down, so the ratio is 1/4.
    EXPECT_NEAR (tuning.getFrequency (46), c / 4.0, 1.0e-6);
}

TEST (Tunings, NonOctavePeriodRepeatsAtItsRatio)
{
    // 13 equal steps of the tritave 3/1.
    juce::String text = "Bohlen-Pierce equal\n13\n";

    // Six decimals guarantee a dot in each value, so the steps are read as cents. The loop stops
    // at 12 because the thirteenth tone is the period.
    for (int i = 1; i < 13; ++i)
        text << juce::String (1901.955000865387 * i / 13.0, 6) << "\n";

    text << "3/1\n";

    const Tunings::Tuning tuning (Tunings::parseScalaScale (text), Tunings::defaultKeyboardMapping());
    EXPECT_NEAR (tuning.getFrequency (73) / tuning.getFrequency (60), 3.0, 1.0e-6);
    EXPECT_NEAR (centsBetween (tuning.getFrequency (60), tuning.getFrequency (61)), 1901.955000865387 / 13.0, 1.0e-4);
}

TEST (Tunings, TuneNoteToFixesA4AndKeepsTheScaleOnC)
{
    const Tunings::Tuning tuning (Tunings::evenTemperament12NoteScale(), Tunings::startScaleOnAndTuneNoteTo (60, 69, 432.0));
    EXPECT_NEAR (tuning.getFrequency (69), 432.0, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (81), 864.0, 1.0e-9);
    // Only the reference note is given a frequency; the scale start is derived from it, nine equal
    // steps lower.
    EXPECT_NEAR (tuning.getFrequency (60), 432.0 * std::exp2 (-9.0 / 12.0), 1.0e-9);

    // Key 65 is degree 5 of this scale, a ratio of 5/3, so the start lands on 440 * 3/5 = 264.
    const Tunings::Tuning just (Tunings::parseScalaScale (justMajorScale), Tunings::startScaleOnAndTuneNoteTo (60, 65, 440.0));
    EXPECT_NEAR (just.getFrequency (65), 440.0, 1.0e-9);
    EXPECT_NEAR (just.getFrequency (60), 440.0 * 3.0 / 5.0, 1.0e-9);
}

TEST (Tunings, KeyboardMappingPlaysASevenNoteScaleOnTheWhiteKeys)
{
    // The header values are pattern size, first and last note, middle note, reference note,
    // reference frequency and the degree at which the pattern repeats. One entry per key follows,
    // with x for an unmapped key.
    const char* text = "! white keys\n"
                       "12\n0\n127\n60\n69\n440.0\n7\n"
                       "! mapping\n"
                       "0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

    const auto mapping = Tunings::parseKeyboardMapping (text);
    EXPECT_EQ (mapping.count, 12);
    EXPECT_EQ (mapping.middleNote, 60);
    EXPECT_EQ (mapping.tuningConstantNote, 69);
    EXPECT_EQ (mapping.octaveDegrees, 7);
    ASSERT_EQ (mapping.keys.size(), 12u);
    // An x entry is stored as -1.
    EXPECT_EQ (mapping.keys[1], -1);

    const Tunings::Tuning tuning (Tunings::parseScalaScale (justMajorScale), mapping);
    const double c = 440.0 * 3.0 / 5.0; // A = 5/3 above C
    EXPECT_NEAR (tuning.getFrequency (69), 440.0, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (60), c, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (64), c * 5.0 / 4.0, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (72), c * 2.0, 1.0e-9);
    // Key 59 is the last entry of the pattern below: degree 6 - 7 = -1, which is 15/8 halved.
    EXPECT_NEAR (tuning.getFrequency (59), c * 15.0 / 16.0, 1.0e-9);

    // Unmapped keys sound like the mapped key below them.
    EXPECT_EQ (tuning.getFrequency (61), tuning.getFrequency (60));
    EXPECT_EQ (tuning.getFrequency (70), tuning.getFrequency (69));
}

TEST (Tunings, ShortMappingLeavesTheRestOfThePatternUnmapped)
{
    // The pattern size is 4 but only two keys are listed, so keys 62 and 63 count as unmapped. Key
    // 64 begins the next repetition, at degree 4.
    const auto mapping = Tunings::parseKeyboardMapping ("4\n0\n127\n60\n60\n100.0\n4\n0\n1\n");
    const Tunings::Tuning tuning (Tunings::evenTemperament12NoteScale(), mapping);
    EXPECT_NEAR (tuning.getFrequency (60), 100.0, 1.0e-9);
    EXPECT_NEAR (tuning.getFrequency (61), 100.0 * std::exp2 (1.0 / 12.0), 1.0e-9);
    EXPECT_EQ (tuning.getFrequency (62), tuning.getFrequency (61));
    EXPECT_NEAR (tuning.getFrequency (64), 100.0 * std::exp2 (4.0 / 12.0), 1.0e-9);
}

namespace
{
// Holds borrowed pointers, so the text behind them must outlive the test run; literals and
// namespace-scope strings do.
struct BadText
{
    const char* what;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadText. It prints the label in place of the raw bytes.
void PrintTo (const BadText& c, std::ostream* os)
{
    *os << c.what;
}

// A ratio of 400 digits is no finite number.
const std::string hugeRatioScale = "d\n1\n1" + std::string (400, '0') + "/1\n";

class MalformedScale : public ::testing::TestWithParam<BadText>
{
};

class MalformedMapping : public ::testing::TestWithParam<BadText>
{
};
} // namespace

TEST_P (MalformedScale, RaisesATuningErrorWithAMessage)
{
    // A try block is used instead of EXPECT_THROW so that the message can be inspected. An
    // exception of another type is not caught here and fails the test.
    try
    {
        Tunings::parseScalaScale (GetParam().text);
        FAIL() << "no error for " << GetParam().what;
    }
    catch (const Tunings::TuningError& error)
    {
        EXPECT_TRUE (error.getMessage().isNotEmpty());
    }
}

// Negative ratios are rejected although negative cents are legal. The last case exceeds the
// largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P (
    Texts, MalformedScale,
    ::testing::Values (BadText { "empty", "" }, BadText { "comments only", "! a\n! b\n" },
                       BadText { "no count", "description\n" }, BadText { "count not a number", "d\ntwelve\n100.0\n" },
                       BadText { "count zero", "d\n0\n" }, BadText { "negative count", "d\n-2\n100.0\n" },
                       BadText { "fewer tones than counted", "d\n3\n100.0\n200.0\n" },
                       BadText { "zero denominator", "d\n1\n3/0\n" }, BadText { "negative ratio", "d\n1\n-3/2\n" },
                       BadText { "zero ratio", "d\n1\n0/1\n" }, BadText { "word", "d\n1\nfifth\n" },
                       BadText { "two dots", "d\n1\n1.2.3\n" }, BadText { "infinite cents", "d\n1\ninf.0\n" },
                       BadText { "ratio beyond a double", hugeRatioScale.c_str() }),
    qstest::PrintedCaseName());

TEST_P (MalformedMapping, RaisesATuningErrorWithAMessage)
{
    try
    {
        Tunings::parseKeyboardMapping (GetParam().text);
        FAIL() << "no error for " << GetParam().what;
    }
    catch (const Tunings::TuningError& error)
    {
        EXPECT_TRUE (error.getMessage().isNotEmpty());
    }
}

// The header needs all seven values, so five or six are an error. Surplus keys are refused, while
// a short key list is accepted. A written -1 is also refused, even though unmapped keys are stored
// that way.
INSTANTIATE_TEST_SUITE_P (Texts, MalformedMapping,
                          ::testing::Values (BadText { "empty", "" }, BadText { "header cut short", "12\n0\n127\n60\n69\n" },
                                             BadText { "no octave degree", "0\n0\n127\n60\n69\n440.0\n" },
                                             BadText { "size negative", "-1\n0\n127\n60\n69\n440.0\n0\n" },
                                             BadText { "middle note out of range", "0\n0\n127\n200\n69\n440.0\n0\n" },
                                             BadText { "frequency zero", "0\n0\n127\n60\n69\n0\n0\n" },
                                             BadText { "frequency negative", "0\n0\n127\n60\n69\n-440.0\n0\n" },
                                             BadText { "frequency word", "0\n0\n127\n60\n69\nA\n0\n" },
                                             BadText { "more keys than the size", "2\n0\n127\n60\n60\n440.0\n2\n0\n1\n1\n" },
                                             BadText { "bad key", "2\n0\n127\n60\n60\n440.0\n2\n0\ny\n" },
                                             BadText { "negative key", "2\n0\n127\n60\n60\n440.0\n2\n0\n-1\n" }),
                          qstest::PrintedCaseName());

TEST (Tunings, TuningRefusesAnUnmappedReferenceAndFrequenciesOutOfRange)
{
    // Key 61 is both the reference and an x entry. The mapping parses; the constructor throws,
    // since no degree exists to anchor 440 Hz to.
    const auto unmappedReference = Tunings::parseKeyboardMapping ("2\n0\n127\n60\n61\n440.0\n2\n0\nx\n");
    EXPECT_THROW (Tunings::Tuning (Tunings::evenTemperament12NoteScale(), unmappedReference), Tunings::TuningError);

    // Each key climbs about 833 octaves, so two keys above the start the ratio is already past the
    // range of a double.
    const auto huge = Tunings::parseScalaScale ("huge steps\n1\n1000000.0\n");
    EXPECT_THROW (Tunings::Tuning (huge, Tunings::defaultKeyboardMapping()), Tunings::TuningError);
}
