/*
 * Pins down how text from presets and users becomes notes, gains, colours and layout flags, and
 * covers small helpers for random ids, regex groups, fades, tree lookups and UTF-8 checks. Larger
 * input tables run as parameterised tests: a case struct holds input and expected result, one test
 * body checks it, and the instantiation lists the cases. Much of the value lies in the bad input,
 * because most parsers answer it with a fallback value instead of an error. Callers may depend on
 * those fallbacks, so treat a changed expectation as a change in behaviour.
 */
#include "core/QSParsing.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <regex>

struct NoteCase
{
    const char* text;
    int expected;

    // GoogleTest prints the parameter through this operator; without it a failure would show the
    // struct's raw bytes.
    friend std::ostream& operator<< (std::ostream& os, const NoteCase& c) { return os << '"' << c.text << '"'; }
};

class ParseNoteNumberTest : public ::testing::TestWithParam<NoteCase>
{
};

// Text starting with a letter from A to G is read as a note name and gives -1 if the rest doesn't
// fit, as with "Db3" or "abc". Other text is read as a number: leading digits count ("3C" is 3),
// and no digits give 0.
TEST_P (ParseNoteNumberTest, GivesTheMidiNote)
{
    EXPECT_EQ (parseNoteNumber (GetParam().text), GetParam().expected) << GetParam().text;
}

// The note is (octave + 2) * 12 plus the semitone: "A#-1" is 1 * 12 + 10 = 22. A missing octave
// means 1, so "E" is 3 * 12 + 4 = 40. Results are not limited to the MIDI range: "G#8" gives 128
// and "-5" stays negative, so callers must check the range.
INSTANTIATE_TEST_SUITE_P (NamesAndNumbers, ParseNoteNumberTest,
                          ::testing::Values (NoteCase { "C3", 60 }, NoteCase { "c3", 60 }, NoteCase { " C 3", 60 },
                                             NoteCase { "C#3", 61 }, NoteCase { "C-2", 0 }, NoteCase { "C-1", 12 },
                                             NoteCase { "G8", 127 }, NoteCase { "G#8", 128 }, NoteCase { "E", 40 },
                                             NoteCase { "Db3", -1 }, NoteCase { "H3", 0 }, NoteCase { "60", 60 },
                                             NoteCase { "3C", 3 }, NoteCase { "x", 0 }, NoteCase { "abc", -1 },
                                             NoteCase { "-5", -5 }, NoteCase { "A#-1", 22 }),
                          qstest::PrintedCaseName());

TEST (ParseNoteName, SharpWithoutOctaveIsInOctaveOne)
{
    EXPECT_EQ (parseNoteName ("C#"), 37);
    EXPECT_EQ (parseNoteName ("60"), 60);
    // There is no E sharp among the accepted names, so it fails instead of becoming F3, 65.
    EXPECT_EQ (parseNoteName ("E#3"), -1);
}

struct GainCase
{
    const char* text;
    double expected;

    friend std::ostream& operator<< (std::ostream& os, const GainCase& c) { return os << '"' << c.text << '"'; }
};

class ParseGainTextTest : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (ParseGainTextTest, GivesTheLinearGain)
{
    EXPECT_NEAR (parseGainText (GetParam().text), GetParam().expected, 1e-6) << GetParam().text;
}

// Decibels become 10^(dB / 20), so -6 gives 0.501187. They are capped at 24, which is why "30dB"
// gives 10^1.2 = 15.848932, and -100 or less is silence. With two values in the text the first one
// counts: "-3db -6dB" gives the gain of -3. Text without a number gives 0.
INSTANTIATE_TEST_SUITE_P (LinearAndDecibels, ParseGainTextTest,
                          ::testing::Values (GainCase { "0dB", 1.0 }, GainCase { "-6 dB", 0.501187 }, GainCase { "-120dB", 0.0 },
                                             GainCase { "-100dB", 0.0 }, GainCase { "30dB", 15.848932 },
                                             GainCase { "0.25", 0.25 }, GainCase { "0.5", 0.5 }, GainCase { "3", 3.0 },
                                             // Any letter case of the unit means decibels.
                                             GainCase { "-6db", 0.501187 }, GainCase { "-6DB", 0.501187 },
                                             GainCase { "-3db -6dB", 0.707946 }, GainCase { "", 0.0 }, GainCase { "loud", 0.0 }),
                          qstest::PrintedCaseName());

TEST (ParseGainText, NeverReturnsNaNOrInfinity)
{
    // Number parsers may accept these words, and 1e400 overflows a double. Only finiteness is
    // promised here, not a particular value.
    for (auto* text : { "nan", "inf", "-inf", "nan dB", "inf dB", "1e400", "-1e400 dB" })
        EXPECT_TRUE (std::isfinite (parseGainText (text))) << text;
}

TEST (ParseColour, HashSixDigitsIsOpaqueAndCaseDoesNotMatter)
{
    // Six digits after # get an alpha of FF; with eight, the first two are the alpha.
    EXPECT_EQ (parseColour ("#FF8000").getARGB(), 0xFFFF8000u);
    EXPECT_EQ (parseColour ("#ff8000"), parseColour ("#FF8000"));
    EXPECT_EQ (parseColour ("#80FF8000").getARGB(), 0x80FF8000u);
    EXPECT_EQ (parseColour ("FF8000").getAlpha(), 0) << "without # there is no alpha digit";
    EXPECT_EQ (parseColour ("red"), juce::Colours::red);
    EXPECT_EQ (parseColour (" Red "), juce::Colours::red);
}

TEST (ParseJustification, LowerCaseKeywordsOnly)
{
    struct Case
    {
        const char* vertical;
        const char* horizontal;
        int flags;
    };

    // The flags are sums of JUCE's bits: left 1, right 2, centred 4, top 8, bottom 16, vertically
    // centred 32. An unknown or empty word means centred on its axis, so "bottom" with "x" is 16 +
    // 4 = 20, and the capitalised pair falls back to 32 + 4 = 36.
    for (const auto& c : { Case { "top", "left", 9 }, Case { "top", "right", 10 }, Case { "top", "", 12 },
                           Case { "bottom", "left", 17 }, Case { "bottom", "right", 18 }, Case { "bottom", "x", 20 },
                           Case { "", "left", 33 }, Case { "middle", "right", 34 }, Case { "", "", 36 },
                           Case { "Top", "Left", 36 } })
        EXPECT_EQ (parseJustification (c.vertical, c.horizontal).getFlags(), c.flags) << c.vertical << "/" << c.horizontal;
}

TEST (GenerateRandomIdentifier, ElevenAlphanumericsStartingWithALetter)
{
    juce::StringArray seen;

    for (int i = 0; i < 200; ++i)
    {
        const auto id = generateRandomIdentifier();
        // Asserted, so that the first character is only read from an id of the right length.
        ASSERT_EQ (id.length(), 11);
        EXPECT_TRUE (juce::CharacterFunctions::isLetter (id[0])) << id;
        EXPECT_TRUE (id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) << id;
        EXPECT_FALSE (seen.contains (id));
        seen.add (id);
    }
}

TEST (GetRegexMatchGroups, WholeMatchThenGroups)
{
    // The escaped brackets belong to the group, so the result is "(12)" and not "12". Each .+
    // needs at least one character, so text must stand on both sides.
    const auto groups = getRegexMatchGroups (".+(\\([0-9]+\\)).+", "Grand Piano (12) Deluxe");
    ASSERT_EQ (groups.size(), 2);
    EXPECT_EQ (groups[0], "Grand Piano (12) Deluxe");
    EXPECT_EQ (groups[1], "(12)");

    EXPECT_TRUE (getRegexMatchGroups (".+(\\([0-9]+\\)).+", "Grand Piano").isEmpty());

    // A group that took no part in the match still fills its place with an empty string, so later
    // groups keep their index.
    const auto optional = getRegexMatchGroups ("a(x)?b", "ab");
    ASSERT_EQ (optional.size(), 2);
    EXPECT_EQ (optional[1], "");

    // A malformed pattern throws to the caller, unlike a pattern that merely finds nothing.
    EXPECT_THROW (getRegexMatchGroups ("(", "text"), std::regex_error);
}

TEST (GetEqualPowerGain, EndsMiddleAndPowerSum)
{
    EXPECT_FLOAT_EQ (getEqualPowerGain (0.0f, true), 1.0f);
    EXPECT_FLOAT_EQ (getEqualPowerGain (1.0f, true), 0.0f);
    EXPECT_FLOAT_EQ (getEqualPowerGain (0.0f, false), 0.0f);
    EXPECT_FLOAT_EQ (getEqualPowerGain (1.0f, false), 1.0f);
    // Halfway, each side has a gain of sqrt(0.5), so the squares add up to 1 and the power stays
    // level through the fade.
    EXPECT_NEAR (getEqualPowerGain (0.5f, true), 0.70710677f, 1e-6f);
    // Positions outside 0 to 1 are clamped: -3 acts as 0 and 7 as 1.
    EXPECT_FLOAT_EQ (getEqualPowerGain (-3.0f, true), 1.0f);
    EXPECT_FLOAT_EQ (getEqualPowerGain (7.0f, true), 0.0f);

    for (float p = 0.0f; p <= 1.0f; p += 0.013f)
    {
        const auto out = getEqualPowerGain (p, true);
        const auto in = getEqualPowerGain (p, false);
        EXPECT_NEAR (out * out + in * in, 1.0f, 1e-5f) << p;
    }
}

TEST (TreeChildLookups, IndexAmongTypeAndNthOfType)
{
    juce::ValueTree ui ("ui");
    juce::ValueTree tab1 ("tab"), label ("label"), tab2 ("tab");
    ui.appendChild (tab1, nullptr);
    ui.appendChild (label, nullptr);
    ui.appendChild (tab2, nullptr);

    const juce::Identifier tab ("tab");
    EXPECT_EQ (getChildIndexAmongType (tab, ui, tab1), 0);
    // Only tabs are counted, so tab2 has index 1 although it is the third child.
    EXPECT_EQ (getChildIndexAmongType (tab, ui, tab2), 1);
    EXPECT_EQ (getChildIndexAmongType (tab, ui, label), -1);
    // A new tree of the same type is not found, because trees are compared by identity and not by
    // content.
    EXPECT_EQ (getChildIndexAmongType (tab, ui, juce::ValueTree ("tab")), -1);

    EXPECT_EQ (getChildWithTypeAt (ui, tab, 1), tab2);
    // An index past the end or below zero gives an invalid tree, so callers need to test
    // isValid().
    EXPECT_FALSE (getChildWithTypeAt (ui, tab, 2).isValid());
    EXPECT_FALSE (getChildWithTypeAt (ui, tab, -1).isValid());
}

struct Utf8Case
{
    const char* name;
    // A std::string, because one case contains a zero byte that would end a plain C string early.
    std::string bytes;
    bool valid;

    friend std::ostream& operator<< (std::ostream& os, const Utf8Case& c) { return os << c.name; }
};

class IsValidUtf8Test : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P (IsValidUtf8Test, AcceptsOnlyWellFormedSequences)
{
    const auto& c = GetParam();
    EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);
    // Cut anywhere inside its last character, a valid text is not.
    if (c.valid && !c.bytes.empty() && (unsigned char) c.bytes.back() >= 0x80)
    {
        // "caf\xc3\xa9" without its last byte ends in a lead byte with no follower. Text ending in
        // ASCII is left out, as it would stay valid when shortened.
        EXPECT_FALSE (isValidUtf8 (c.bytes.data(), c.bytes.size() - 1));
    }
}

// Besides broken sequences, the rejected cases cover well-formed-looking ones: characters encoded
// in more bytes than needed, surrogates, and values past U+10FFFF. The last literal is split in
// two because a hex escape takes in every hex digit that follows, so the "a" would become part of
// it.
INSTANTIATE_TEST_SUITE_P (
    Sequences, IsValidUtf8Test,
    ::testing::Values (Utf8Case { "Empty", "", true }, Utf8Case { "Ascii", "Lib/tone.wav", true },
                       Utf8Case { "ZeroByte", std::string ("a\0b", 3), true }, Utf8Case { "TwoBytes", "caf\xc3\xa9", true },
                       Utf8Case { "ThreeBytes", "\xe2\x82\xac", true }, Utf8Case { "FourBytes", "\xf0\x9f\x8e\xb9", true },
                       Utf8Case { "Largest", "\xf4\x8f\xbf\xbf", true }, Utf8Case { "LoneContinuation", "a\x80", false },
                       Utf8Case { "Latin1", "caf\xe9", false },
                       Utf8Case { "LeadsWithoutFollowers", std::string (16, '\xf0') + ".wav", false },
                       Utf8Case { "LeadAtTheEnd", "ab\xf0", false }, Utf8Case { "OverlongTwo", "\xc0\xaf", false },
                       Utf8Case { "OverlongThree", "\xe0\x80\xaf", false },
                       Utf8Case { "OverlongFour", "\xf0\x80\x80\xaf", false }, Utf8Case { "Surrogate", "\xed\xa0\x80", false },
                       Utf8Case { "PastTheLast", "\xf4\x90\x80\x80", false },
                       Utf8Case { "NoLeadByte", "\xf8\x88\x80\x80\x80", false },
                       Utf8Case { "ContinuationMissing",
                                  "\xe2\x82"
                                  "a",
                                  false }),
    [] (const auto& info) { return std::string (info.param.name); });
