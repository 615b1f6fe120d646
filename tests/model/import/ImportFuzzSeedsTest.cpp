/*
 * Builds the seeds in memory, writes each to its sub-folder and reads it back from disk, so the
 * file itself is what gets checked. SFZ seeds go through SfzParser alone and must yield at least
 * one child, while EXS seeds go through ExsInstrument and QSPresetConverter and must yield zones
 * and groups. File names come from a running index, so the order of the seed lists decides which
 * seed gets which name.
 */
#include "core/QSIdentifiers.h"
#include "model/import/QSPresetConverter.h"
#include "model/import/SfzParser.h"
#include "support/QSTestEnvironment.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Writes the seed corpus of the importer fuzz targets: small well-formed SFZ texts and EXS files
// in both byte orders that reach every chunk kind and the parser's corner cases. The seeds go to
// the folder named by QS_FUZZ_SEED_DIR (sub-folders "sfz" and "exs"), or into the sandbox when it
// is not set; either way each seed is checked to import into a non-empty preset.

namespace
{
using namespace importtest;

juce::File getSeedFolder()
{
    // An empty variable counts as unset. The path should be absolute, as juce::File expects.
    if (const auto* folder = std::getenv ("QS_FUZZ_SEED_DIR"); folder != nullptr && *folder != 0)
        return juce::File (juce::String::fromUTF8 (folder));

    return qstest::makeScratchFolder ("fuzz-seeds");
}

// The fourth text gathers the odd syntax: a header in mixed case, a tab between opcodes, an empty
// sample value and a header broken by a line end. A new seed needs at least one section that the
// parser keeps, or the test below fails.
const char* const sfzSeeds[] = {
    "<region>sample=a.wav",
    "// comment\n<global>volume=-3 amp_veltrack=50\n<group>group_label=Pads group=1 off_by=2\n"
    "<region>sample=My Piano C4.wav key=60 tune=-50\n<region>sample=Samples\\b.wav lokey=c4 hikey=62 lovel=1 hivel=127\n",
    "<group>seq_length=3\n<region>seq_position=1 sample=rr1.wav\n<region>seq_position=2 sample=rr2.wav // x\n"
    "<region>seq_position=3 sample=rr3.wav loop_mode=loop_continuous loop_start=10 loop_end=900\n",
    "<control>default_path=x/\n<master>\n<Region>lokey=1\n<region>lokey=60\thikey=62\n<region>sample= lokey=60\n<reg\nion>",
    "<region>ampeg_attack=0.1 ampeg_decay=1 ampeg_sustain=80 ampeg_release=0.3 offset=10 end=100 trigger=release "
    "pitch_keycenter=61 sw_previous=36 off_mode=fast\r\n",
};

// Returns two seeds per byte order, little-endian first, so seeds 0 and 1 are little-endian and 2
// and 3 big-endian.
std::vector<std::vector<uint8_t>> makeExsSeeds()
{
    std::vector<std::vector<uint8_t>> seeds;

    for (const bool bigEndian : { false, true })
    {
        auto looped = makeZone (1, 0, 48, 72);
        looped.loopOn = true;
        looped.loopEnd = 1000;
        looped.loopCrossfade = 10;
        looped.velocityRangeInForce = true;
        looped.highestVelocity = 100;

        // The three zones cover a valid group index (1), none (-1) and one beyond the three groups
        // (4). Groups a, b and c form a chain through predecessors 0 and 1.
        seeds.push_back (
            joinChunks ({ makeHeaderChunk (bigEndian, 20), makeZoneChunk (looped, bigEndian),
                          makeZoneChunk (makeZone (-1, 1), bigEndian, 250 - 84), makeZoneChunk (makeZone (4, 0), bigEndian),
                          makeGroupChunk (makeGroup ("a"), bigEndian), makeGroupChunk (makeGroup ("b", 0), bigEndian),
                          makeGroupChunk (makeGroup ("c", 1), bigEndian), makeSampleChunk (makeSample ("a.wav"), bigEndian),
                          makeSampleChunk (makeSample ("b.wav"), bigEndian, 336) }));

        auto flagged = makeHeaderChunk (bigEndian, 100);
        // Adds 32768 to the stored size while the body stays 100 bytes long. Taken literally,
        // 32868 would step past the end of the data and the zone would never be read, so the zone
        // check in the test relies on the reader discounting that bit.
        flagged.putInt (4, 32768 + 100);
        auto flaggedZone = makeZoneChunk (makeZone (-1, 0), bigEndian);
        flaggedZone.putInt (4, 32768 + 104);
        seeds.push_back (joinChunks ({ flagged, flaggedZone, makeSampleChunk (makeSample ("c.wav"), bigEndian, 1624) }));
    }

    return seeds;
}

TEST (ImportFuzzSeeds, SeedsAreWrittenAndImport)
{
    const auto folder = getSeedFolder();
    const auto sfzFolder = folder.getChildFile ("sfz");
    const auto exsFolder = folder.getChildFile ("exs");
    ASSERT_TRUE (sfzFolder.createDirectory());
    ASSERT_TRUE (exsFolder.createDirectory());

    // Started by hand because this test has no fixture; the matching calls at the end discard the
    // text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    int index = 0;

    for (const auto* text : sfzSeeds)
    {
        const auto file = sfzFolder.getChildFile ("seed" + juce::String (index++) + ".sfz");
        // The null line ending keeps the text's own mix of LF and CR LF; the default would turn
        // them all into CR LF and lose that variety.
        ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (text), false, false, nullptr));

        SfzParser parser;
        ASSERT_TRUE (parser.parse (file));
        EXPECT_GT (parser.getRoot().getNumChildren(), 0) << text;
    }

    // Restarts the numbering, so EXS names begin at seed0 too.
    index = 0;

    for (const auto& bytes : makeExsSeeds())
    {
        const auto file = exsFolder.getChildFile ("seed" + juce::String (index++) + ".exs");
        writeBytes (file, bytes);

        ExsInstrument instrument;
        EXPECT_TRUE (instrument.loadFromFile (file));
        EXPECT_FALSE (instrument.zones.empty());

        QSPresetConverter converter;
        converter.buildFromExs (instrument);
        // Needs a group even for the flagged seed, which has a zone with group index -1 and no
        // group chunk.
        EXPECT_GT (converter.getPreset().getChildWithName (QSIdentifiers::groups).getNumChildren(), 0);
    }

    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}
} // namespace
