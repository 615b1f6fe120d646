/*
 * Feeds truncated, altered, random and very large EXS and SFZ input to the import code and checks
 * that it still ends in a defined state. The EXS byte cases join chunks or fill a buffer, then run
 * ExsInstrument and QSPresetConverter over the result; the SFZ cases go through SfzParser, mostly
 * followed by the same converter. The random rounds check only the outer shape of the preset, so
 * they catch crashes, hangs and a lost groups node, while the large inputs check exact counts and
 * values. Random generators have fixed seeds, so a failing round repeats on the next run.
 */
#include "core/QSIdentifiers.h"
#include "model/import/QSInstrumentImporter.h"
#include "model/import/QSPresetConverter.h"
#include "model/import/SfzParser.h"
#include "support/QSTestEnvironment.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace importtest;
namespace id = QSIdentifiers;

bool readBytes (ExsInstrument& instrument, const std::vector<uint8_t>& bytes)
{
    // The false argument makes the stream read from the vector's own memory without a copy, so
    // bytes must outlive the load.
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    return instrument.loadFromStream (stream);
}

/** Reads and converts, as the import does, without touching the disk for samples. */
void readAndConvert (const std::vector<uint8_t>& bytes)
{
    ExsInstrument instrument;
    // The result is ignored because damaged input may be refused; the converter must cope with
    // whatever the failed load left in the instrument.
    readBytes (instrument, bytes);

    QSPresetConverter converter;
    converter.buildFromExs (instrument);
    // A failed ASSERT returns from this helper only, so the loops that call it go on with their
    // next input.
    ASSERT_TRUE (converter.getPreset().getChildWithName (id::groups).isValid());
}

// Covers both forms of the optional parts: a 104-byte zone body and one of 166 (250 bytes with the
// header, enough for the fields up to offset 208), a group with a predecessor and one without, and
// a sample with and without a file name. The total is 1974 bytes in either byte order.
std::vector<uint8_t> makeValidInstrument (bool bigEndian)
{
    auto zone = makeZone (1, 0);
    zone.loopOn = true;
    zone.loopCrossfade = 5;
    return joinChunks ({ makeHeaderChunk (bigEndian, 20), makeZoneChunk (zone, bigEndian),
                         makeZoneChunk (makeZone (0, 1), bigEndian, 250 - 84), makeGroupChunk (makeGroup ("a"), bigEndian),
                         makeGroupChunk (makeGroup ("b", 0), bigEndian), makeSampleChunk (makeSample ("a.wav"), bigEndian),
                         makeSampleChunk (makeSample ("b.wav"), bigEndian, 336) });
}

// Captures both output streams for the length of a test and throws the text away, so thousands of
// bad inputs don't flood the log. GoogleTest allows one capture per stream at a time, so a test on
// this fixture must not start its own.
class SilencedOutput : public testing::Test
{
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }

    void TearDown() override
    {
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
};

using ExsBadInput = SilencedOutput;
using SfzBadInput = SilencedOutput;

struct SizeCase
{
    const char* title;
    // Overwrites the size field of the bad chunk only; the bytes really present stay the same.
    int32_t bodySize;
    bool expectedResult;
};

class ExsChunkSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P (ExsChunkSize, WalkAlwaysMovesForwardAndEnds)
{
    const auto& c = GetParam();

    for (const bool bigEndian : { false, true })
    {
        // The bad chunk stands second; a zone after it would be read if the walk went on.
        auto bad = makeGroupChunk (makeGroup ("bad"), bigEndian);
        // A step of 84 header bytes plus this size shows the danger: -84 gives a step of 0, which
        // would read the same chunk forever, -168 steps back 84 bytes, and INT32_MAX overflows 32
        // bits when the header is added.
        bad.putInt (4, c.bodySize);
        const auto bytes = joinChunks ({ makeHeaderChunk (bigEndian, 20), makeZoneChunk (makeZone (-1, 0), bigEndian), bad,
                                         makeZoneChunk (makeZone (-1, 0), bigEndian) });

        ExsInstrument instrument;
        EXPECT_EQ (readBytes (instrument, bytes), c.expectedResult);
        // Holds for both outcomes: the zone before the bad chunk is kept and the one after it is
        // not reached, whether the load reports failure (negative sizes) or success (sizes past
        // the end).
        EXPECT_EQ (instrument.zones.size(), 1u);
    }
}

// The titles become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P (Sizes, ExsChunkSize,
                          testing::Values (SizeCase { "MinusOneHeader", -84, false }, SizeCase { "Backwards", -168, false },
                                           SizeCase { "MinusOne", -1, false }, SizeCase { "Lowest", INT32_MIN, false },
                                           SizeCase { "Huge", INT32_MAX, true }, SizeCase { "PastTheEnd", 1 << 20, true }),
                          [] (const testing::TestParamInfo<SizeCase>& size) { return std::string (size.param.title); });

TEST_F (ExsBadInput, EveryTruncationIsReadSafely)
{
    for (const bool bigEndian : { false, true })
    {
        const auto whole = makeValidInstrument (bigEndian);

        // The bound is inclusive, so both the empty input and the undamaged file are read: 1975
        // lengths for each byte order.
        for (size_t length = 0; length <= whole.size(); ++length)
            readAndConvert ({ whole.begin(), whole.begin() + (std::ptrdiff_t) length });
    }
}

TEST_F (ExsBadInput, DamagedBytesAreReadSafely)
{
    juce::Random random (1234);

    for (int round = 0; round < 3000; ++round)
    {
        auto bytes = makeValidInstrument (random.nextBool());
        // Gives 1 to 12 writes. Two may hit the same byte or write the value already there, so a
        // round can change fewer bytes than this.
        const int numChanges = 1 + random.nextInt (12);

        for (int i = 0; i < numChanges; ++i)
            bytes[(size_t) random.nextInt ((int) bytes.size())] = (uint8_t) random.nextInt (256);

        readAndConvert (bytes);
    }
}

TEST_F (ExsBadInput, GarbageWithAValidMagicIsReadSafely)
{
    juce::Random random (99);

    for (int round = 0; round < 2000; ++round)
    {
        // Sizes run from 20 to 3019. The lower bound keeps the four magic bytes at offset 16
        // inside the buffer, and sizes below 84 give a file shorter than one chunk header.
        std::vector<uint8_t> bytes ((size_t) (20 + random.nextInt (3000)));

        for (auto& b : bytes)
            b = (uint8_t) random.nextInt (256);

        std::memcpy (bytes.data() + 16, random.nextBool() ? "SOBT" : "TBOS", 4);
        readAndConvert (bytes);
    }
}

TEST_F (ExsBadInput, ManyLinkedGroupsAreChainedQuickly)
{
    // One long chain and many groups pointing at one group: the chain builder does no rescans.
    ExsInstrument instrument;
    instrument.groups.resize (20000);

    // Group 0 gets -1 and starts the chain; groups 1 to 9999 each name the one before.
    for (int g = 0; g < 10000; ++g)
        instrument.groups[(size_t) g].predecessor = g - 1;

    // Group 10000 also names itself here, so the builder meets a self-link as well as 9999 groups
    // that share one predecessor.
    for (int g = 10000; g < 20000; ++g)
        instrument.groups[(size_t) g].predecessor = 10000;

    instrument.buildRoundRobinChains();
    EXPECT_EQ (instrument.roundRobinChains[0].size(), 10000u);
    // Positions count from 1, so the last of 10000 chained groups has position 10000, not 9999.
    EXPECT_EQ (instrument.groups[9999].sequencePosition, 10000);
}

TEST_F (ExsBadInput, GarbageFileIsRefusedByTheImport)
{
    const auto file = qstest::makeScratchFolder ("garbage").getChildFile ("noise.exs");
    juce::Random random (7);
    // The block starts uninitialised, so the loop has to fill all of it to give the same noise on
    // each run.
    juce::MemoryBlock noise (5000);

    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    ASSERT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));
    const auto result = QSInstrumentImporter::importExs (file);
    EXPECT_FALSE (result.succeeded);
    EXPECT_EQ (result.errorMessage, "The file is not a valid EXS instrument: noise.exs");
}

//==============================================================================
TEST_F (SfzBadInput, RandomBytesAreParsedSafely)
{
    juce::Random random (42);

    for (int round = 0; round < 2000; ++round)
    {
        // The size can be 0, which also covers a parse of empty data.
        std::vector<uint8_t> bytes ((size_t) random.nextInt (2000));

        for (auto& b : bytes)
            b = (uint8_t) random.nextInt (256);

        if (bytes.size() >= 2 && random.nextInt (4) == 0)
        {
            bytes[0] = 0xff; // claims to be UTF-16
            bytes[1] = 0xfe;
        }

        SfzParser parser;
        parser.parseData (bytes.data(), bytes.size());

        QSPresetConverter converter;
        converter.buildFromSfz (parser.getRoot());
        // The converter has to build its three top-level children even when the parser found
        // nothing usable.
        ASSERT_EQ (converter.getPreset().getNumChildren(), 3);
    }
}

TEST_F (SfzBadInput, RandomTokensAreParsedSafely)
{
    const char* const pieces[] = { "<",      ">",      "<region>", "<group>", "<global>",     "=",
                                   "==",     " ",      "\t",       "\n",      "\r\n",         "//",
                                   "/",      "sample", "lokey",    "60",      "c4",           "key",
                                   "tune",   "-50",    "volume",   "My File", ".wav",         "group",
                                   "off_by", "\\",     "\0",       "seq_",    "amp_veltrack", "x" };
    juce::Random random (5);

    for (int round = 0; round < 3000; ++round)
    {
        std::string text;

        // Joins 0 to 59 pieces with no separator, so neighbours can merge into new tokens: "/" and
        // "/" start a comment, "seq_" and "key" make an unknown opcode.
        for (int i = random.nextInt (60); --i >= 0;)
            text += pieces[random.nextInt ((int) std::size (pieces))];

        SfzParser parser;
        parser.parseData (text.data(), text.size());

        QSPresetConverter converter;
        converter.buildFromSfz (parser.getRoot());
        ASSERT_EQ (converter.getPreset().getNumChildren(), 3);
    }
}

TEST_F (SfzBadInput, MegabyteOfOpcodesWithoutAHeader)
{
    std::string text;
    text.reserve (1 << 20);

    for (int i = 0; text.size() < (1 << 20); ++i)
        text += "opcode" + std::to_string (i) + "=value" + std::to_string (i) + (i % 8 == 7 ? "\n" : " ");

    SfzParser parser;
    parser.parseData (text.data(), text.size());
    // Opcodes before the first header belong to no section, so they must leave neither properties
    // nor children on the root.
    EXPECT_EQ (parser.getRoot().getNumProperties(), 0);
    EXPECT_EQ (parser.getRoot().getNumChildren(), 0);
}

TEST_F (SfzBadInput, MegabyteOfOneOpcodeValue)
{
    // One value a megabyte long with blanks in it, and a megabyte run without any blank.
    std::string text = "<region>sample=";

    // Adds 131072 times 8 characters, which is 1 << 20. The blank at the very end is trimmed from
    // the value, hence the expected length of one less.
    for (int i = 0; i < (1 << 17); ++i)
        text += "a b c d ";

    text += "\n<region>lokey=";
    text += std::string (1 << 20, '1');
    // The equals sign turns the run of ones into an opcode name, which leaves lokey without a
    // value, so the property must be absent.
    text += "=2";

    SfzParser parser;
    parser.parseData (text.data(), text.size());
    // With no group header in the text, both regions land in one group that the parser supplies.
    const auto group = parser.getRoot().getChild (0);
    ASSERT_EQ (group.getNumChildren(), 2);
    EXPECT_EQ (group.getChild (0)["sample"].toString().length(), (1 << 20) - 1);
    EXPECT_FALSE (group.getChild (1).hasProperty ("lokey"));
}

TEST_F (SfzBadInput, LargeInstrumentKeepsEveryRegion)
{
    std::string text = "<global>volume=-3\n";

    for (int g = 0; g < 100; ++g)
    {
        text += "<group>group_label=G" + std::to_string (g) + " lovel=1 hivel=127\n";

        for (int r = 0; r < 200; ++r)
            text +=
                "<region>sample=Samples/Piano " + std::to_string (r) + ".wav key=" + std::to_string (r % 128) + " // region\n";
    }

    SfzParser parser;
    parser.parseData (text.data(), text.size());
    QSPresetConverter converter;
    converter.buildFromSfz (parser.getRoot());

    const auto groups = converter.getPreset().getChildWithName (id::groups);
    ASSERT_EQ (groups.getNumChildren(), 100);
    EXPECT_EQ (groups.getChild (99).getNumChildren(), 200);
    EXPECT_EQ (groups.getChild (99).getChild (199)[id::path].toString(), "Samples/Piano 199.wav");
    // Region 199 has key 199 % 128 = 71. The path check above also shows that a value keeps its
    // inner blank and stops before the next opcode.
    EXPECT_EQ (groups.getChild (99).getChild (199)[id::rootNote].toString(), "71");
}
} // namespace

namespace
{
TEST_F (SfzBadInput, MegabyteOfDistinctOpcodesUnderOneHeader)
{
    std::string text = "<region>lokey=60 ";

    for (int i = 0; text.size() < (1 << 20); ++i)
        text += "opcode" + std::to_string (i) + "=v ";

    text += "hikey=62";

    SfzParser parser;
    // Must come before parseData, since it decides which opcodes are stored. The two mapped
    // opcodes stand at both ends of the text, so neither may be lost among the tens of thousands
    // dropped between them.
    parser.keepOnlyOpcodes (QSPresetConverter::getMappedSfzOpcodes());
    parser.parseData (text.data(), text.size());

    const auto region = parser.getRoot().getChild (0).getChild (0);
    ASSERT_EQ (region.getNumProperties(), 2);
    EXPECT_EQ (region["lokey"].toString(), "60");
    EXPECT_EQ (region["hikey"].toString(), "62");
}

TEST (SfzConversion, FilteredParseGivesTheSamePreset)
{
    const juce::String text =
        "<global>volume=-3 ampeg_release=1 custom=1\n<group>group_label=A seq_length=2 xfin_lokey=3\n"
        "<region>sample=a b.wav key=60 tune=-12 pan=20 // c\n<region>sample=c.wav seq_position=2 off_by=1\n";
    const auto file = qstest::makeScratchFolder ("filtered").getChildFile ("f.sfz");
    // By default replaceWithText writes CR LF line ends, while parseText below gets the plain LF
    // text, so the comparison spans both.
    ASSERT_TRUE (file.replaceWithText (text));

    SfzParser parser;
    parser.parseText (text);
    QSPresetConverter converter;
    converter.buildFromSfz (parser.getRoot());

    const auto imported = QSInstrumentImporter::importSfz (file);
    ASSERT_TRUE (imported.succeeded);
    // isEquivalentTo compares types, properties and children in depth, so two separately built
    // trees can match.
    EXPECT_TRUE (imported.preset.isEquivalentTo (converter.getPreset()));
    // Pins the number of mapped opcodes; adding or removing one means updating this count.
    EXPECT_EQ (QSPresetConverter::getMappedSfzOpcodes().size(), 27);
}
} // namespace
