/*
 * Builds EXS files byte by byte in memory and checks what the reader makes of them: field
 * positions in both byte orders, accepted chunk sizes, damaged or cut files, and the round-robin
 * chains derived from the groups. The chunk helpers write a header, zone, group and sample chunks,
 * which are joined and passed through readBytes(). Reading goes chunk by chunk and stops at the
 * first broken one, so the tests check the returned success as well as the records kept from
 * before it.
 */
#include "model/import/ExsInstrument.h"
#include "support/QSTestEnvironment.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace importtest;

// The stream reads from the vector without copying it, which is sound because the vector outlives
// the call. The result is false for a broken file, even though the instrument may hold records by
// then.
bool readBytes (ExsInstrument& instrument, const std::vector<uint8_t>& bytes)
{
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    return instrument.loadFromStream (stream);
}

/** A zone with a value in every field, so that a field read from the wrong place shows. */
ExsZone makeFullZone()
{
    ExsZone zone;
    // Four different bytes, so a word read in the wrong byte order gives another number.
    zone.wordAt8 = 0x01020304;
    zone.name = "Piano C4 mf";
    zone.pitchTracking = false;
    zone.flagBit0 = true;
    zone.flagBit2 = true;
    zone.rootKey = 60;
    zone.fineTune = -12;
    zone.pan = -32;
    zone.volume = -6.0f;
    zone.coarseTune = -12;
    zone.lowestKey = 58;
    zone.highestKey = 62;
    zone.velocityRangeInForce = true;
    zone.lowestVelocity = 20;
    zone.highestVelocity = 100;
    zone.sampleStart = 123;
    zone.sampleEnd = 456789;
    zone.loopStart = 1000;
    zone.loopEnd = 400000;
    zone.loopCrossfade = 25;
    zone.loopOn = true;
    zone.equalPowerCrossfade = true;
    zone.byteAt166 = 7;
    zone.groupIndex = 1;
    zone.sampleIndex = 0;
    // These two words lie past the end of a short zone chunk. They are set here so that the test
    // can show they are read as 0 and not taken from the chunk that follows.
    zone.wordAt188 = 188188;
    zone.wordAt192 = -192;
    return zone;
}

// Several fields hold their own offset, or its last digits, as their value, so a byte read from a
// neighbouring place shows in the failure. The second group names the first as its predecessor,
// which gives one chain of two.
std::vector<uint8_t> makeFullInstrument (bool bigEndian)
{
    auto first = makeGroup ("Sustain");
    first.volume = -3;
    first.pan = 10;
    first.byteAt86 = 86;
    first.byteAt89 = 89;
    first.byteAt90 = 90;
    first.byteAt157 = 57;
    first.byteAt158 = 58;
    auto second = makeGroup ("Release", 0);

    ExsSample sample = makeSample ("Piano C4 mf.wav");
    sample.wordAt8 = 8;
    sample.wordAt88 = 88;
    sample.wordAt92 = -92;
    sample.byteAt96 = 96;
    sample.wordAt112 = 112;
    sample.secondText = "Macintosh HD:Samples";

    return joinChunks ({ makeHeaderChunk (bigEndian, 20), makeZoneChunk (makeFullZone(), bigEndian),
                         makeGroupChunk (first, bigEndian), makeGroupChunk (second, bigEndian),
                         makeSampleChunk (sample, bigEndian) });
}

// The parameter is true for big-endian files. The expected values are the same in both runs, since
// the byte order must not show after reading.
class ExsByteOrder : public testing::TestWithParam<bool>
{
};

TEST_P (ExsByteOrder, EveryFieldIsReadFromItsPlace)
{
    ExsInstrument instrument;
    ASSERT_TRUE (readBytes (instrument, makeFullInstrument (GetParam())));

    ASSERT_EQ (instrument.zones.size(), 1u);
    const auto& zone = instrument.zones[0];
    const auto expected = makeFullZone();
    EXPECT_EQ (zone.wordAt8, expected.wordAt8);
    EXPECT_EQ (zone.name, expected.name);
    EXPECT_FALSE (zone.pitchTracking);
    EXPECT_TRUE (zone.flagBit0);
    EXPECT_TRUE (zone.flagBit2);
    EXPECT_EQ (zone.rootKey, 60);
    EXPECT_EQ (zone.fineTune, -12);
    EXPECT_EQ (zone.pan, -32);
    EXPECT_EQ (zone.volume, -6.0f);
    EXPECT_EQ (zone.coarseTune, -12);
    EXPECT_EQ (zone.lowestKey, 58);
    EXPECT_EQ (zone.highestKey, 62);
    EXPECT_TRUE (zone.velocityRangeInForce);
    EXPECT_EQ (zone.lowestVelocity, 20);
    EXPECT_EQ (zone.highestVelocity, 100);
    EXPECT_EQ (zone.sampleStart, 123);
    EXPECT_EQ (zone.sampleEnd, 456789);
    EXPECT_EQ (zone.loopStart, 1000);
    EXPECT_EQ (zone.loopEnd, 400000);
    EXPECT_EQ (zone.loopCrossfade, 25);
    EXPECT_TRUE (zone.loopOn);
    EXPECT_TRUE (zone.equalPowerCrossfade);
    EXPECT_EQ (zone.byteAt166, 7);
    EXPECT_EQ (zone.groupIndex, 1);
    EXPECT_EQ (zone.sampleIndex, 0);
    EXPECT_EQ (zone.wordAt188, 0) << "a 188-byte zone chunk has no word at 188";
    EXPECT_EQ (zone.wordAt192, 0);

    ASSERT_EQ (instrument.groups.size(), 2u);
    const auto& group = instrument.groups[0];
    EXPECT_EQ (group.name, "Sustain");
    EXPECT_EQ (group.volume, -3);
    EXPECT_EQ (group.pan, 10);
    EXPECT_EQ (group.byteAt86, 86);
    EXPECT_EQ (group.byteAt89, 89);
    EXPECT_EQ (group.byteAt90, 90);
    EXPECT_EQ (group.byteAt157, 57);
    EXPECT_EQ (group.byteAt158, 58);
    EXPECT_EQ (group.predecessor, -1);
    EXPECT_EQ (instrument.groups[1].predecessor, 0);

    ASSERT_EQ (instrument.samples.size(), 1u);
    const auto& sample = instrument.samples[0];
    EXPECT_EQ (sample.wordAt8, 8);
    EXPECT_EQ (sample.name, "Piano C4 mf");
    EXPECT_EQ (sample.wordAt88, 88);
    EXPECT_EQ (sample.wordAt92, -92);
    EXPECT_EQ (sample.byteAt96, 96);
    EXPECT_EQ (sample.wordAt112, 112);
    EXPECT_EQ (sample.secondText, "Macintosh HD:Samples");
    EXPECT_EQ (sample.fileName, "Piano C4 mf.wav");

    ASSERT_EQ (instrument.roundRobinChains.size(), 1u);
    // loadFromStream() builds the chains itself once the groups are read, so no separate call is
    // needed here.
    EXPECT_EQ (instrument.roundRobinChains[0], (std::vector<int32_t> { 0, 1 }));
    EXPECT_EQ (instrument.groups[0].sequencePosition, 1);
    EXPECT_EQ (instrument.groups[1].sequencePosition, 2);
}

INSTANTIATE_TEST_SUITE_P (Orders, ExsByteOrder, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& order) { return order.param ? "BigEndian" : "LittleEndian"; });

TEST (ExsInstrument, AllFourMagicsAreAccepted)
{
    for (const auto* magic : { "SOBT", "SOBJ", "TBOS", "JBOS" })
    {
        // A magic that begins with 'S' marks a big-endian file; the other two are the same letters
        // reversed. The zone chunk is there to prove the choice, as its size would be misread in
        // the wrong order.
        const bool bigEndian = magic[0] == 'S';
        auto header = makeHeaderChunk (bigEndian, 20);
        header.putText (16, magic);
        const auto bytes = joinChunks ({ header, makeZoneChunk (makeZone (-1, 0), bigEndian) });

        ExsInstrument instrument;
        EXPECT_TRUE (readBytes (instrument, bytes)) << magic;
        EXPECT_EQ (instrument.zones.size(), 1u) << magic;
    }
}

TEST (ExsInstrument, ZoneVolumeAt88IsLittleEndianInBothOrders)
{
    for (const bool bigEndian : { false, true })
    {
        auto zone = makeZoneChunk (makeZone (-1, 0), bigEndian);
        // Read as a plain 16-bit number, f4 00 would be 244. The expected -12 is the low byte
        // taken as signed, 244 - 256.
        zone.putByte (88, 0xf4).putByte (89, 0x00); // -12 dB in its low byte
        ExsInstrument instrument;
        ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (bigEndian, 20), zone })));
        EXPECT_EQ (instrument.zones[0].volume, -12.0f);

        // Here the high byte counts: 5 + 1 * 256 = 261. Read as big-endian the same bytes would
        // give 1281.
        zone.putByte (88, 0x05).putByte (89, 0x01); // 261, read the same way in both orders
        ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (bigEndian, 20), zone })));
        EXPECT_EQ (instrument.zones[0].volume, 261.0f);
    }
}

TEST (ExsInstrument, SignedBytesReadAsNegative)
{
    auto zone = makeZoneChunk (makeZone (-1, 0), false);
    // 0xe0 is 224 - 256 = -32 and 0xf4 is 244 - 256 = -12; as unsigned bytes they would give 224
    // and 244.
    zone.putByte (87, 0xe0).putByte (164, 0xf4);
    ExsInstrument instrument;
    ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (false, 20), zone })));
    EXPECT_EQ (instrument.zones[0].pan, -32);
    EXPECT_EQ (instrument.zones[0].coarseTune, -12);
}

TEST (ExsInstrument, LongZoneChunkTakesItsVolumeFromTheFloatAt208)
{
    auto zone = makeZone (-1, 0);
    zone.volume = -3.5f;

    for (const bool bigEndian : { false, true })
    {
        // Sizes exclude the 84-byte chunk header, so this chunk is 250 bytes long in total and has
        // room for the float at 208. The -6 put at 88 is a decoy that must lose to it.
        auto longChunk = makeZoneChunk (zone, bigEndian, 250 - 84);
        longChunk.putSignedByte (88, -6).putInt (188, 11).putInt (192, 22);
        ExsInstrument instrument;
        ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (bigEndian, 20), longChunk })));
        EXPECT_EQ (instrument.zones[0].volume, -3.5f);
        EXPECT_EQ (instrument.zones[0].wordAt188, 11);
        EXPECT_EQ (instrument.zones[0].wordAt192, 22);

        // A chunk of exactly 208 bytes ends where the float would begin, so the byte at 88 counts
        // again. The -3.5 written at 204 would show a reader that takes the last four bytes
        // instead.
        auto exact = makeZoneChunk (zone, bigEndian, 208 - 84);
        exact.putSignedByte (88, -6).putFloat (208 - 4, -3.5f);
        ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (bigEndian, 20), exact })));
        EXPECT_EQ (instrument.zones[0].volume, -6.0f);
    }
}

// The expected file name is used in accepted cases alone; refused sizes leave it empty.
struct SampleSizeCase
{
    int bodySize;
    bool accepted;
    const char* expectedFileName;
};

class ExsSampleChunkSize : public testing::TestWithParam<SampleSizeCase>
{
};

TEST_P (ExsSampleChunkSize, OnlyTheKnownSizesAreRead)
{
    const auto& c = GetParam();
    auto sample = makeSample ("long name.aif");
    sample.name = "short name";

    auto chunk = ExsChunk (3, c.bodySize, true);
    chunk.putText (20, sample.name);

    // A body of 336 bytes ends at offset 84 + 336 = 420, just where the file name would start.
    // Such a chunk has no file name field, and the sample's name is used in its place.
    if (c.bodySize > 336)
        chunk.putText (420, sample.fileName);

    ExsInstrument instrument;
    // A zone stands on each side of the sample chunk: the second shows that reading goes on after
    // an accepted size, and the first that earlier records survive a refused one.
    const auto bytes = joinChunks (
        { makeHeaderChunk (true, 20), makeZoneChunk (makeZone (-1, 0), true), chunk, makeZoneChunk (makeZone (-1, 0), true) });
    EXPECT_EQ (readBytes (instrument, bytes), c.accepted);

    if (c.accepted)
    {
        ASSERT_EQ (instrument.samples.size(), 1u);
        EXPECT_EQ (instrument.samples[0].fileName, c.expectedFileName);
        EXPECT_EQ (instrument.zones.size(), 2u);
    }
    else
    {
        EXPECT_TRUE (instrument.samples.empty());
        EXPECT_EQ (instrument.zones.size(), 1u) << "records read before the broken chunk stay";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Sizes, ExsSampleChunkSize,
    testing::Values (SampleSizeCase { 336, true, "short name" }, SampleSizeCase { 592, true, "long name.aif" },
                     SampleSizeCase { 600, true, "long name.aif" }, SampleSizeCase { 1624, true, "long name.aif" },
                     SampleSizeCase { 400, false, "" }, SampleSizeCase { 0, false, "" }),
    [] (const testing::TestParamInfo<SampleSizeCase>& size) { return "Body" + std::to_string (size.param.bodySize); });

TEST (ExsInstrument, ShortZoneChunkStopsTheReading)
{
    ExsInstrument instrument;
    // A zone needs a body of 104 bytes, so 103 is one too few. The group before it is kept, while
    // the group after it is not reached.
    const auto bytes = joinChunks ({ makeHeaderChunk (false, 20), makeGroupChunk (makeGroup ("g"), false),
                                     makeZoneChunk (makeZone (0, 0), false, 103), makeGroupChunk (makeGroup ("h"), false) });
    EXPECT_FALSE (readBytes (instrument, bytes));
    EXPECT_EQ (instrument.groups.size(), 1u);
    EXPECT_TRUE (instrument.zones.empty());
}

TEST (ExsInstrument, SizeFlagOfTheFirstChunkReducesLargeSizes)
{
    // With the flag every size above 32768 carries 32768 too many: the zone's 104 bytes are
    // written as 32872, and the walk goes on to the zone after it.
    auto flaggedHeader = makeHeaderChunk (false, 100);
    // Only the declared size changes; the body still has 100 bytes. The first size is now above
    // 32768, which is what sets the flag for the whole file.
    flaggedHeader.putInt (4, 32768 + 100);
    auto flaggedZone = makeZoneChunk (makeZone (-1, 0, 40, 40), false);
    flaggedZone.putInt (4, 32768 + 104);

    ExsInstrument instrument;
    ASSERT_TRUE (
        readBytes (instrument, joinChunks ({ flaggedHeader, flaggedZone, makeZoneChunk (makeZone (-1, 0, 50, 50), false) })));
    ASSERT_EQ (instrument.zones.size(), 2u);
    EXPECT_EQ (instrument.zones[1].lowestKey, 50);

    // A first size of exactly 32768 sets no flag: the same zone size is taken as it stands, so
    // the walk ends inside that zone's declared body.
    auto plainHeader = makeHeaderChunk (false, 32768);
    // The same instrument is loaded again, and ending with one zone instead of three shows that a
    // load discards the earlier records.
    ASSERT_TRUE (
        readBytes (instrument, joinChunks ({ plainHeader, flaggedZone, makeZoneChunk (makeZone (-1, 0, 50, 50), false) })));
    ASSERT_EQ (instrument.zones.size(), 1u);
    EXPECT_EQ (instrument.zones[0].lowestKey, 40);
}

TEST (ExsInstrument, FileOfOnlyAHeaderReadsNothing)
{
    ExsInstrument instrument;
    const auto bytes = makeHeaderChunk (true, 0).bytes;
    // 84 bytes is the chunk header alone, the smallest file that still holds the magic.
    ASSERT_EQ (bytes.size(), 84u);
    EXPECT_TRUE (readBytes (instrument, bytes));
    EXPECT_TRUE (instrument.zones.empty());
    EXPECT_TRUE (instrument.groups.empty());
    EXPECT_TRUE (instrument.samples.empty());
}

TEST (ExsInstrument, TextFieldsPastTheEndOfTheFileAreEmpty)
{
    auto sample = makeSampleChunk (makeSample ("cut.wav"), false);
    // Keeps the name at offset 20 but not the file name at 420. The chunk's declared size is an
    // accepted one, so the file name is empty and does not fall back to the name as it does for a
    // 336-byte body.
    sample.bytes.resize (84 + 100); // the file ends inside the sample's path texts

    ExsInstrument instrument;
    ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (false, 20), sample })));
    ASSERT_EQ (instrument.samples.size(), 1u);
    EXPECT_EQ (instrument.samples[0].name, "cut");
    EXPECT_EQ (instrument.samples[0].fileName, "");
    EXPECT_EQ (instrument.samples[0].secondText, "");
}

TEST (ExsInstrument, TextStopsAtZeroAndLosesTrailingBlanks)
{
    auto group = makeGroupChunk (makeGroup ("Pads \t "), false);
    // The name starts at 20 and its zero follows seven characters later, so this text lies inside
    // the field but behind its end. Reading the field at full length would bring it into the name.
    group.putText (40, "garbage after the zero");
    ExsInstrument instrument;
    ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (false, 20), group })));
    EXPECT_EQ (instrument.groups[0].name, "Pads");

    auto latin = makeGroupChunk (makeGroup ({}), false);
    // As UTF-8 the byte c4 followed by 'x' would be malformed, so the text has to be converted
    // byte by byte: c4 becomes U+00C4, which is c3 84 in the expected string.
    latin.putByte (20, 0xc4).putByte (21, 'x'); // "Äx" in ISO 8859-1
    ASSERT_TRUE (readBytes (instrument, joinChunks ({ makeHeaderChunk (false, 20), latin })));
    EXPECT_EQ (instrument.groups[0].name, juce::String::fromUTF8 ("\xc3\x84x"));
}

TEST (ExsInstrument, NoMagicOrNoFileIsRefused)
{
    ExsInstrument instrument;
    auto header = makeHeaderChunk (false, 20);
    header.putText (16, "RIFF");
    EXPECT_FALSE (readBytes (instrument, joinChunks ({ header, makeZoneChunk (makeZone (-1, 0), false) })));
    EXPECT_TRUE (instrument.zones.empty());

    // The magic is looked for at offset 16, so these four bytes at the start of a file are too
    // short to count, although the letters are right.
    EXPECT_FALSE (readBytes (instrument, { 'T', 'B', 'O', 'S' }));

    const auto folder = qstest::makeScratchFolder ("exsfiles");
    // A missing file, a folder and an empty path are refused in the same way, by returning false.
    // The good file afterwards shows that the same object can still load after failures.
    EXPECT_FALSE (instrument.loadFromFile (folder.getChildFile ("missing.exs")));
    EXPECT_FALSE (instrument.loadFromFile (folder));
    EXPECT_FALSE (instrument.loadFromFile ({}));

    const auto file = folder.getChildFile ("good.exs");
    writeBytes (file, makeFullInstrument (false));
    EXPECT_TRUE (instrument.loadFromFile (file));
    EXPECT_EQ (instrument.zones.size(), 1u);
}

TEST (ExsInstrument, GroupOrderMayDifferFromPlayingOrder)
{
    // The second argument is the predecessor's index. The list covers a plain chain, a group
    // alone, two groups naming each other, one naming itself, and one whose predecessor 42 does
    // not exist but which itself has a successor.
    std::vector<ExsGroup> groups {
        makeGroup ("a"),    makeGroup ("b", 0),    makeGroup ("c", 1),       makeGroup ("lonely"),          makeGroup ("x", 5),
        makeGroup ("y", 4), makeGroup ("self", 6), makeGroup ("orphan", 42), makeGroup ("after orphan", 7),
    };

    ExsInstrument instrument;
    instrument.groups = groups;
    instrument.buildRoundRobinChains();

    ASSERT_EQ (instrument.roundRobinChains.size(), 3u);
    EXPECT_EQ (instrument.roundRobinChains[0], (std::vector<int32_t> { 0, 1, 2 }));
    EXPECT_EQ (instrument.roundRobinChains[1].size(), 2u) << "two groups naming each other form one chain of two";
    EXPECT_EQ (instrument.roundRobinChains[2], (std::vector<int32_t> { 7, 8 })) << "an unknown predecessor ends the chain";

    // Position 0 means the group is in no chain, which holds for "lonely" and for "self". The -1
    // entries are skipped, because either group of the pair may come first.
    const int expectedPositions[] = { 1, 2, 3, 0, -1, -1, 0, 1, 2 };

    for (size_t g = 0; g < groups.size(); ++g)
    {
        if (expectedPositions[g] >= 0)
        {
            EXPECT_EQ (instrument.groups[g].sequencePosition, expectedPositions[g]) << g;
        }
    }

    // Whichever of the two leads, they hold positions 1 and 2, which add up to 3.
    EXPECT_EQ (instrument.groups[4].sequencePosition + instrument.groups[5].sequencePosition, 3);
}

TEST (ExsInstrument, ChainsFollowPredecessorsNotFileOrder)
{
    ExsInstrument instrument;
    // Index 1 has no predecessor and starts the chain, index 2 follows it, and index 0 follows
    // index 2. Walking the groups in file order would put "third" first.
    instrument.groups = { makeGroup ("third", 2), makeGroup ("first"), makeGroup ("second", 1) };
    instrument.buildRoundRobinChains();

    ASSERT_EQ (instrument.roundRobinChains.size(), 1u);
    EXPECT_EQ (instrument.roundRobinChains[0], (std::vector<int32_t> { 1, 2, 0 }));
    EXPECT_EQ (instrument.groups[1].sequencePosition, 1);
    EXPECT_EQ (instrument.groups[2].sequencePosition, 2);
    EXPECT_EQ (instrument.groups[0].sequencePosition, 3);
}

TEST (ExsInstrument, CopiesAreDeep)
{
    ExsInstrument original;
    ASSERT_TRUE (readBytes (original, makeFullInstrument (false)));

    // Changes both the length of a list and a field inside a record, so shared storage at either
    // level would show up in the original.
    auto copy = original;
    copy.groups.push_back (makeGroup ("extra"));
    copy.zones[0].name = "changed";

    EXPECT_EQ (original.groups.size(), 2u);
    EXPECT_EQ (original.zones[0].name, "Piano C4 mf");
}
} // namespace
