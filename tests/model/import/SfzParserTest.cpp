/*
 * Pins down how SfzParser turns SFZ input into a tree of root, groups and regions whose properties
 * are the opcodes, kept as strings. Text goes through parseCapturingErrors, which returns the tree
 * together with what was printed to stderr, so input dropped silently can be told from input that
 * is reported. One table of cases covers where an opcode's value ends, and single tests cover the
 * headers and the levels they open. A second table writes raw bytes to a file and calls parse, to
 * cover text encodings.
 */
#include "model/import/SfzParser.h"

#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The tree is a shared handle and stays usable after the parser that built it is gone.
struct ParsedText
{
    juce::ValueTree root;
    std::string errors;
};

// The capture surrounds the parse alone, so the errors hold nothing but what the parser printed.
// No assertion may be put between its start and end, as leaving early would keep the capture open.
ParsedText parseCapturingErrors (const juce::String& text)
{
    SfzParser parser;
    testing::internal::CaptureStderr();
    parser.parseText (text);
    ParsedText result { parser.getRoot(), testing::internal::GetCapturedStderr() };
    return result;
}

// String literals pick this overload. It decodes them as UTF-8, because the plain juce::String
// constructor for char pointers is meant for ASCII and would garble bytes such as those of "ü".
ParsedText parseCapturingErrors (const char* utf8Text)
{
    return parseCapturingErrors (juce::String::fromUTF8 (utf8Text));
}

// Gives an invalid tree if there is no group, or if the first group has no region; later groups
// are not searched.
juce::ValueTree firstRegion (const juce::ValueTree& root)
{
    return root.getChildWithName (SfzParser::groupType).getChildWithName (SfzParser::regionType);
}

// Returns the names in the order in which the properties were first set, which the test for
// repeated opcodes depends on.
juce::StringArray propertyNames (const juce::ValueTree& node)
{
    juce::StringArray names;

    for (int i = 0; i < node.getNumProperties(); ++i)
        names.add (node.getPropertyName (i).toString());

    return names;
}

const std::string valueEndError = "ERROR: Unable to determine the end of the opcode's value.\n";

// Lists what must and what must not be found in the first region. Opcodes in neither list go
// unnoticed, so name in absent whatever a case should rule out.
struct OpcodeCase
{
    const char* title;
    const char* text;
    std::vector<std::pair<const char*, const char*>> expected; // opcodes of the first region
    std::vector<const char*> absent;
    // Compared with the entire stderr text, so an empty string demands that the parser stays
    // silent.
    std::string errorOutput;
};

class SfzOpcodeReading : public testing::TestWithParam<OpcodeCase>
{
};

TEST_P (SfzOpcodeReading, FirstRegionHoldsTheExpectedOpcodes)
{
    const auto& c = GetParam();
    const auto parsed = parseCapturingErrors (c.text);
    const auto region = firstRegion (parsed.root);
    ASSERT_TRUE (region.isValid());

    for (const auto& [name, value] : c.expected)
    {
        // The message lists the names that were found, which helps when a separator was misread
        // and became part of a name.
        ASSERT_TRUE (region.hasProperty (name)) << name << " in " << propertyNames (region).joinIntoString (",");
        EXPECT_EQ (region[name].toString(), juce::String::fromUTF8 (value)) << name;
        // Values stay text even if they look like numbers; turning them into numbers is left to
        // later stages.
        EXPECT_TRUE (region[name].isString()) << name;
    }

    for (const auto* name : c.absent)
        EXPECT_FALSE (region.hasProperty (name)) << name;

    // Checked for every row, so a case that drops input also states whether the user hears of it.
    EXPECT_EQ (parsed.errors, c.errorOutput);
}

// A value may contain blanks, so its end is found from the next equal sign: between the two signs
// in "sample=My Piano C4.wav lokey=60" lies "My Piano C4.wav lokey", and the last blank splits
// value from name. A line end separates as well, but a tab does not, so "lokey=60\thikey=62" has
// no split point, is reported and yields neither opcode. The same happens if the value would be
// empty. Earlier opcodes survive such an error. A run's last value reaches to the next header,
// without trailing blanks or comments.
INSTANTIATE_TEST_SUITE_P (
    Cases, SfzOpcodeReading,
    testing::Values (
        OpcodeCase { "TwoOnOneLine", "<region>lokey=60 hikey=62", { { "lokey", "60" }, { "hikey", "62" } }, {}, "" },
        OpcodeCase { "TabCannotEndAValue", "<region>lokey=60\thikey=62", {}, { "lokey", "hikey" }, valueEndError },
        OpcodeCase { "EmptyValueDropsTheRun", "<region>sample= lokey=60", {}, { "sample", "lokey" }, valueEndError },
        OpcodeCase { "BlanksBeforeAnotherOpcode",
                     "<region>sample=My Piano C4.wav lokey=60",
                     { { "sample", "My Piano C4.wav" }, { "lokey", "60" } },
                     {},
                     "" },
        OpcodeCase { "BlanksBeforeAnOpcodeOnTheNextLine",
                     "<region>sample=My Piano.wav\nlokey=60\n<region>",
                     { { "sample", "My Piano.wav" }, { "lokey", "60" } },
                     { "Piano.wav\nlokey" },
                     "" },
        OpcodeCase { "CrLfLineEnds",
                     "<region>\r\nsample=A B.wav\r\nlokey=60\r\n",
                     { { "sample", "A B.wav" }, { "lokey", "60" } },
                     {},
                     "" },
        OpcodeCase { "LastValueKeepsBlanks", "<region>sample=Piano C4.wav\n<region>", { { "sample", "Piano C4.wav" } }, {}, "" },
        OpcodeCase { "TrailingCommentIsNoPartOfTheValue",
                     "<region>sample=Piano C4.wav // note\n<region>",
                     { { "sample", "Piano C4.wav" } },
                     {},
                     "" },
        OpcodeCase { "CommentLineBeforeTheNextHeader",
                     "<region>sample=Piano C4.wav\n// a comment\n<group>",
                     { { "sample", "Piano C4.wav" } },
                     {},
                     "" },
        OpcodeCase {
            "CommentWithoutBlanks", "<region>lokey=60 //note\nhikey=62", { { "lokey", "60" }, { "hikey", "62" } }, {}, "" },
        OpcodeCase {
            "CommentWithBlanks", "<region>lokey=60 // a note\nhikey=62", { { "lokey", "60" }, { "hikey", "62" } }, {}, "" },
        OpcodeCase { "CommentHidesAHeaderSign",
                     "<region>lokey=60 // see <group>\nhikey=62",
                     { { "lokey", "60" }, { "hikey", "62" } },
                     {},
                     "" },
        OpcodeCase {
            "CommentsAtTheStartAndAfterAHeader", "// title\n<region> // first\nlokey=60", { { "lokey", "60" } }, {}, "" },
        OpcodeCase { "TabIndentedOpcodeKeepsItsTab", "<region>\n\tlokey=60", { { "\tlokey", "60" } }, { "lokey" }, "" },
        OpcodeCase { "LastTokenBeforeBlanksAndComment", "<region>lokey=60   \n// end\n", { { "lokey", "60" } }, {}, "" },
        OpcodeCase { "LeadingBlankOfAValueStays", "<region>sample= My Piano.wav\n", { { "sample", " My Piano.wav" } }, {}, "" },
        OpcodeCase { "TwoEqualSignsWithoutBlank", "<region>a=1=2", {}, { "a" }, valueEndError },
        OpcodeCase { "OpcodesBeforeTheBrokenOneStay",
                     "<region>lokey=60 hikey=62\tlovel=1",
                     { { "lokey", "60" } },
                     { "hikey" },
                     valueEndError },
        OpcodeCase { "NoEqualSignIsDroppedSilently", "<region>just some words\n", {}, { "just some words" }, "" },
        OpcodeCase { "PreprocessorLineBecomesPartOfTheRun", "<region>#define $X 1\nlokey=60", {}, { "lokey" }, "" },
        OpcodeCase { "EmptyNameIsDropped", "<region>=60 lokey=1", { { "lokey", "1" } }, {}, "" },
        OpcodeCase { "NonAsciiValue",
                     "<region>sample=Fl\xc3\xbc"
                     "gel \xe2\x99\xaf.wav",
                     { { "sample", "Fl\xc3\xbcgel \xe2\x99\xaf.wav" } },
                     {},
                     "" }),
    [] (const testing::TestParamInfo<OpcodeCase>& caseInfo) { return std::string (caseInfo.param.title); });

// The first region opens a group without opcodes and the second one joins it, so regions before
// the first group header share a group instead of getting one each.
TEST (SfzParser, RegionBeforeAnyGroupGetsAGroupOfItsOwn)
{
    const auto parsed = parseCapturingErrors ("<region>a=1 <region>b=2 <group>c=3 <region>d=4");
    const auto& root = parsed.root;
    ASSERT_EQ (root.getNumChildren(), 2);

    const auto first = root.getChild (0);
    EXPECT_EQ (first.getType(), SfzParser::groupType);
    EXPECT_EQ (first.getNumProperties(), 0);
    ASSERT_EQ (first.getNumChildren(), 2);
    EXPECT_EQ (first.getChild (0)["a"].toString(), "1");
    EXPECT_EQ (first.getChild (1)["b"].toString(), "2");

    const auto second = root.getChild (1);
    EXPECT_EQ (second["c"].toString(), "3");
    ASSERT_EQ (second.getNumChildren(), 1);
    EXPECT_EQ (second.getChild (0)["d"].toString(), "4");
    EXPECT_TRUE (parsed.errors.empty());
}

// Header names must match exactly: a capital letter or a blank inside the brackets is enough to
// make them unsupported. Their opcodes are dropped and must not fall to the group or root that was
// open before.
TEST (SfzParser, UnsupportedHeadersDropTheirOpcodes)
{
    for (const juce::String header : { "<Region>", "< region>", "<curve>", "<effect>" })
    {
        const auto parsed = parseCapturingErrors ("<group>x=1\n" + header + "lokey=60\n<region>hikey=62");
        const auto group = parsed.root.getChild (0);

        // The header is quoted with its brackets and as written, and it is the only thing
        // reported; the dropped opcodes get no message.
        EXPECT_EQ (parsed.errors, ("The header '" + header + "' is unsupported by SFZ2QS!\n").toStdString());
        EXPECT_EQ (group["x"].toString(), "1");
        EXPECT_FALSE (group.hasProperty ("lokey"));
        EXPECT_FALSE (parsed.root.hasProperty ("lokey"));
        // The group from before the unsupported header is still current, so the next region lands
        // in it.
        ASSERT_EQ (group.getNumChildren(), 1);
        EXPECT_FALSE (group.getChild (0).hasProperty ("lokey"));
        EXPECT_EQ (group.getChild (0)["hikey"].toString(), "62");
    }
}

// A master's opcodes reach every group after it, below the group's own, until the next master
// or global; a region right after a master starts a group that has them too.
TEST (SfzParser, MasterOpcodesReachTheGroupsAfterIt)
{
    // The first group comes before any master and gets nothing extra. The second takes a=m from
    // the master but keeps its own b=g, and the third takes both. The next master replaces the
    // earlier one as a whole, so the fourth group has c=m and no a or b. The last global ends the
    // master, which leaves the fifth group bare.
    const auto parsed = parseCapturingErrors ("<global>a=g\n<group>m=0\n<region>r=0\n"
                                              "<master>a=m b=m\n<group>b=g\n<region>r=1\n<group>\n<region>r=2\n"
                                              "<master>c=m\n<region>r=3\n"
                                              "<global>d=g\n<group>\n<region>r=4");
    EXPECT_TRUE (parsed.errors.empty()) << parsed.errors;
    // The master also sets a, but that must not overwrite the global value on the root.
    EXPECT_EQ (parsed.root["a"].toString(), "g");
    EXPECT_FALSE (parsed.root.hasProperty ("b"));

    const auto& root = parsed.root;
    ASSERT_EQ (root.getNumChildren(), 5);
    const std::vector<std::vector<std::pair<const char*, const char*>>> expected { { { "m", "0" } },
                                                                                   { { "a", "m" }, { "b", "g" } },
                                                                                   { { "a", "m" }, { "b", "m" } },
                                                                                   { { "c", "m" } },
                                                                                   {} };

    for (int g = 0; g < 5; ++g)
    {
        const auto group = root.getChild (g);
        // The count reveals opcodes left over from an earlier master, which the check of the
        // listed names would miss.
        EXPECT_EQ (group.getNumProperties(), (int) expected[(size_t) g].size()) << g;

        for (const auto& [name, value] : expected[(size_t) g])
            EXPECT_EQ (group[name].toString(), value) << g << " " << name;

        ASSERT_EQ (group.getNumChildren(), 1) << g;
        // In the text each region's r is the index of the group it belongs to, so this shows that
        // no region slipped into a neighbouring group.
        EXPECT_EQ (group.getChild (0)["r"].toString(), juce::String (g));
    }
}

// default_path stands in front of every sample path after its <control>, at any level; a new
// <control> replaces it, and no control opcode lands in the tree.
TEST (SfzParser, DefaultPathPrefixesTheSamplePathsAfterIt)
{
    // The prefix is joined as plain text with no separator added, so it has to bring its own
    // slash: "Samples/Piano/" and "g.wav" give "Samples/Piano/g.wav".
    const auto parsed = parseCapturingErrors ("<region>sample=before.wav\n"
                                              "<control>default_path=Samples/Piano/ set_cc7=100\n"
                                              "<group>sample=g.wav\n<region>sample=a b.wav\n<region>key=60\n"
                                              "<control>default_path=..\\Other\\\n<region>sample=c.wav\n"
                                              "<control>\n<region>sample=d.wav");
    EXPECT_TRUE (parsed.errors.empty()) << parsed.errors;
    // Shows that neither default_path nor set_cc7 ended up on the root.
    EXPECT_EQ (parsed.root.getNumProperties(), 0);

    const auto& root = parsed.root;
    ASSERT_EQ (root.getNumChildren(), 2);
    // The prefix is applied while reading, so a region before the control header keeps its path.
    EXPECT_EQ (root.getChild (0).getChild (0)["sample"].toString(), "before.wav");

    const auto group = root.getChild (1);
    EXPECT_EQ (group["sample"].toString(), "Samples/Piano/g.wav");
    // All four regions are in one group, because a control header between them does not close it.
    ASSERT_EQ (group.getNumChildren(), 4);
    EXPECT_EQ (group.getChild (0)["sample"].toString(), "Samples/Piano/a b.wav");
    // A region without a sample must not get one made of the bare prefix.
    EXPECT_FALSE (group.getChild (1).hasProperty ("sample"));
    EXPECT_EQ (group.getChild (2)["sample"].toString(), "..\\Other\\c.wav");
    // A control header without default_path clears the prefix rather than keeping the old one.
    EXPECT_EQ (group.getChild (3)["sample"].toString(), "d.wav");
}

// A header must close on its own line. The message shows just the part before the line end, and
// the rest, including lokey=60, is dropped, so no group or region comes into being.
TEST (SfzParser, HeaderCutByALineEndIsUnsupported)
{
    const auto parsed = parseCapturingErrors ("<reg\nion>lokey=60");
    EXPECT_EQ (parsed.errors, "The header '<reg' is unsupported by SFZ2QS!\n");
    EXPECT_EQ (parsed.root.getNumChildren(), 0);
}

// A global header in the middle changes where opcodes go but not which group is open, so the
// region after it still joins the group with a=1.
TEST (SfzParser, GlobalOpcodesGoToTheRootAndTheGroupStaysCurrent)
{
    const auto parsed = parseCapturingErrors ("<group>a=1\n<global>b=2\n<region>c=3");
    EXPECT_EQ (parsed.root["b"].toString(), "2");
    ASSERT_EQ (parsed.root.getNumChildren(), 1);
    const auto group = parsed.root.getChild (0);
    EXPECT_EQ (group["a"].toString(), "1");
    EXPECT_FALSE (group.hasProperty ("b"));
    ASSERT_EQ (group.getNumChildren(), 1);
    EXPECT_EQ (group.getChild (0)["c"].toString(), "3");
}

// Text ahead of the first header belongs to no level. It must reach neither the root nor the first
// region, and lovel is therefore the only name left.
TEST (SfzParser, OpcodesBeforeTheFirstHeaderAreDropped)
{
    const auto parsed = parseCapturingErrors ("lokey=60 hikey=62\n<region>lovel=1");
    EXPECT_EQ (parsed.root.getNumProperties(), 0);
    EXPECT_EQ (propertyNames (firstRegion (parsed.root)), juce::StringArray ("lovel"));
}

// A header counts even with no opcodes behind it. The second group must exist although nothing but
// blanks and a comment follows until the text ends.
TEST (SfzParser, FinalHeaderTakesEffectBeforeTrailingBlanksAndComments)
{
    const auto parsed = parseCapturingErrors ("<group>a=1\n<group>   \n// the end\n  ");
    EXPECT_EQ (parsed.root.getNumChildren(), 2);
}

// The last value wins, but the property keeps its first position: lokey becomes 3 and still stands
// before hikey.
TEST (SfzParser, RepeatedOpcodeReplacesTheValueInItsPlace)
{
    const auto parsed = parseCapturingErrors ("<region>lokey=1 hikey=2 lokey=3");
    const auto region = firstRegion (parsed.root);
    EXPECT_EQ (propertyNames (region), juce::StringArray ("lokey", "hikey"));
    EXPECT_EQ (region["lokey"].toString(), "3");
}

// Even without input the root is a valid tree of the usual type, so callers can walk it without a
// special case.
TEST (SfzParser, EmptyTextGivesAnEmptyRoot)
{
    const auto parsed = parseCapturingErrors (juce::String());
    EXPECT_EQ (parsed.root.getType(), SfzParser::sfzType);
    EXPECT_EQ (parsed.root.getNumChildren(), 0);
    EXPECT_EQ (parsed.root.getNumProperties(), 0);
}

// The input is bytes rather than a string, because the cases include UTF-16 and a sequence that is
// not valid UTF-8.
struct EncodingCase
{
    const char* title;
    std::vector<uint8_t> bytes;
    const char* expectedSample; // UTF-8
};

class SfzFileEncoding : public testing::TestWithParam<EncodingCase>
{
};

// Starts with the byte order mark, FE FF for big endian and FF FE for little endian, and then
// writes each character as two bytes. For "ü", which is 00FC, that gives 00 FC or FC 00.
std::vector<uint8_t> asUtf16 (const juce::String& text, bool bigEndian)
{
    std::vector<uint8_t> bytes { bigEndian ? (uint8_t) 0xfe : (uint8_t) 0xff, bigEndian ? (uint8_t) 0xff : (uint8_t) 0xfe };

    for (auto p = text.toUTF16(); !p.isEmpty(); ++p)
    {
        // Dereferencing yields a whole code point and the cast keeps its low 16 bits, so the text
        // must stay within the characters that need a single UTF-16 unit.
        const auto unit = (uint16_t) *p;
        bytes.push_back (bigEndian ? (uint8_t) (unit >> 8) : (uint8_t) unit);
        bytes.push_back (bigEndian ? (uint8_t) unit : (uint8_t) (unit >> 8));
    }

    return bytes;
}

// Takes the bytes as they are, valid UTF-8 or not. A literal passed here ends at its first zero
// byte, so UTF-16 data can't come through this function.
std::vector<uint8_t> asBytes (const std::string& text)
{
    return { text.begin(), text.end() };
}

TEST_P (SfzFileEncoding, FileIsDecoded)
{
    const auto& c = GetParam();
    const auto file = qstest::makeScratchFolder ("sfzenc").getChildFile ("a.sfz");
    // Writes the bytes unchanged; a text function would apply an encoding of its own and spoil the
    // case.
    ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

    SfzParser parser;
    ASSERT_TRUE (parser.parse (file));
    EXPECT_EQ (firstRegion (parser.getRoot())["sample"].toString(), juce::String::fromUTF8 (c.expectedSample));
}

// Decoded once here, because asUtf16 needs characters and both of its cases use the same text.
const juce::String umlautText = juce::String::fromUTF8 ("<region>sample=Fl\xc3\xbcgel.wav lokey=60");

// All five inputs must give the same sample name. In the last one the single byte FC is not valid
// UTF-8 and is read as the character with that number, "ü", which is why the expected text has the
// two bytes C3 BC instead.
INSTANTIATE_TEST_SUITE_P (
    Cases, SfzFileEncoding,
    testing::Values (EncodingCase { "Utf8", asBytes ("<region>sample=Fl\xc3\xbcgel.wav lokey=60"), "Fl\xc3\xbcgel.wav" },
                     EncodingCase { "Utf8WithMark", asBytes ("\xef\xbb\xbf<region>sample=Fl\xc3\xbcgel.wav"),
                                    "Fl\xc3\xbcgel.wav" },
                     EncodingCase { "Utf16LittleEndian", asUtf16 (umlautText, false), "Fl\xc3\xbcgel.wav" },
                     EncodingCase { "Utf16BigEndian", asUtf16 (umlautText, true), "Fl\xc3\xbcgel.wav" },
                     EncodingCase { "Latin1ByteStandsForItself", asBytes ("<region>sample=Fl\xfcgel.wav"), "Fl\xc3\xbcgel.wav" }),
    [] (const testing::TestParamInfo<EncodingCase>& caseInfo) { return std::string (caseInfo.param.title); });

// A failed parse is told from an empty file by the return value alone, since the root is a valid,
// empty tree in both cases.
TEST (SfzParser, MissingFileIsReportedAndGivesAnEmptyTree)
{
    SfzParser parser;
    EXPECT_FALSE (parser.parse (qstest::getSandboxFolder().getChildFile ("no such file.sfz")));
    EXPECT_EQ (parser.getRoot().getType(), SfzParser::sfzType);
    EXPECT_EQ (parser.getRoot().getNumChildren(), 0);

    // A folder can't be read as text, so it fails too, even though its name ends like that of an
    // SFZ file.
    EXPECT_FALSE (parser.parse (qstest::makeScratchFolder ("a folder.sfz")));
}
} // namespace
