/*
 * Checks how an EXS instrument becomes a preset tree, first from instruments built in memory and
 * then from files on disk. The converter builds groups and samples with provisional crossfade
 * lengths; later steps locate the sample files, turn crossfades into frames at the real sample
 * rates and make paths relative to the instrument's folder. The import tests run the whole chain
 * through the importer, while the last two call the converter's steps one by one. Messages are
 * part of the expected results, so standard output and error are captured around the calls.
 */
#include "core/QSIdentifiers.h"
#include "model/QSPresetDocument.h"
#include "model/import/QSInstrumentImporter.h"
#include "model/import/QSPresetConverter.h"
#include "support/QSTestEnvironment.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace importtest;
namespace id = QSIdentifiers;

// Holds the tree and the text printed while it was built, so that a test can check both after one
// conversion.
struct Converted
{
    juce::ValueTree preset;
    std::string output;
};

// The tree outlives the local converter because a ValueTree shares ownership of its data.
// GoogleTest allows one capture of a stream at a time, so the capture is ended here, before a test
// can start the next.
Converted convert (const ExsInstrument& instrument)
{
    QSPresetConverter converter;
    testing::internal::CaptureStdout();
    converter.buildFromExs (instrument);
    return { converter.getPreset(), testing::internal::GetCapturedStdout() };
}

juce::ValueTree groupsOf (const juce::ValueTree& preset)
{
    return preset.getChildWithName (id::groups);
}

/** An instrument of the given groups, one sample, and one zone per listed group index. */
ExsInstrument makeInstrument (std::vector<ExsGroup> groups, const std::vector<int>& zoneGroups)
{
    ExsInstrument instrument;
    instrument.groups = std::move (groups);
    instrument.samples = { makeSample ("a.wav") };

    for (size_t z = 0; z < zoneGroups.size(); ++z)
    {
        // Zone z covers the single key 36 + z and is named after its place in the list, so a test
        // can tell from the name which zone landed in which group.
        auto zone = makeZone (zoneGroups[z], 0, 36 + (int) z, 36 + (int) z);
        zone.name = "zone " + juce::String ((int) z);
        instrument.zones.push_back (zone);
    }

    // The chains give the groups their sequence positions, which the converter turns into
    // seqPosition and seqLength. A file load builds them itself; an instrument put together by
    // hand needs this call.
    instrument.buildRoundRobinChains();
    return instrument;
}

TEST (ExsConversion, PresetHasTheDefaultSectionsThenGroups)
{
    const auto converted = convert (makeInstrument ({ makeGroup ("g") }, { 0 }));
    const auto& preset = converted.preset;
    EXPECT_EQ (preset.getType(), QSPresetDocument::rootType);
    ASSERT_EQ (preset.getNumChildren(), 3);
    EXPECT_EQ (preset.getChild (0).getType(), id::effects);
    EXPECT_EQ (preset.getChild (0).getNumChildren(), 3);
    EXPECT_EQ (preset.getChild (1).getType(), id::ui);
    // The seven elements sit in the first child of the UI section, not directly below it.
    EXPECT_EQ (preset.getChild (1).getChild (0).getNumChildren(), 7);
    EXPECT_EQ (preset.getChild (2).getType(), id::groups);
    EXPECT_EQ (preset.getChild (2).getNumProperties(), 0);
}

TEST (ExsConversion, MissingGroupsGetPlaceholdersThatAppearOnlyWithZones)
{
    // Zone 0 asks for group 4 while only 0 and 1 exist, so placeholders 2, 3 and 4 are made, each
    // named after the index that was asked for. Zone 1 then finds placeholder 3 already there,
    // still with index 4 in its name. Group "one" and placeholder 2 receive no zone and do not
    // appear.
    const auto converted = convert (makeInstrument ({ makeGroup ("zero"), makeGroup ("one") }, { 4, 3, 0 }));
    const auto groups = groupsOf (converted.preset);

    ASSERT_EQ (groups.getNumChildren(), 3);
    EXPECT_EQ (groups.getChild (0)[id::name].toString(), "zero");
    EXPECT_EQ (groups.getChild (1)[id::name].toString(), "Couldn't find group index 4");
    EXPECT_EQ (groups.getChild (1).getChild (0)[id::name].toString(), "zone 1") << "the zone of index 3 lands in placeholder 3";
    EXPECT_EQ (groups.getChild (2)[id::name].toString(), "Couldn't find group index 4");
    EXPECT_EQ (groups.getChild (2).getChild (0)[id::name].toString(), "zone 0");

    // Placeholders carry no settings of their own, so neither a volume, a pan nor a sequence
    // position may be written for them.
    for (int i = 1; i < 3; ++i)
    {
        EXPECT_FALSE (groups.getChild (i).hasProperty (id::volume));
        EXPECT_FALSE (groups.getChild (i).hasProperty (id::pan));
        EXPECT_FALSE (groups.getChild (i).hasProperty (id::seqPosition));
    }
}

TEST (ExsConversion, GroupIndexAbove100IsReportedAndLeftOut)
{
    // Zone 0 is reported and dropped, zone 1 lands in group 0, and zone 2 with index -5 is dropped
    // without a message. The whole output is compared, so a second message, or even a line break,
    // would fail.
    const auto converted = convert (makeInstrument ({ makeGroup ("zero") }, { 101, 0, -5 }));
    EXPECT_EQ (converted.output, "This zone's group index is greater than 100. This converter may not support this file.");

    const auto groups = groupsOf (converted.preset);
    ASSERT_EQ (groups.getNumChildren(), 1);
    ASSERT_EQ (groups.getChild (0).getNumChildren(), 1);
    EXPECT_EQ (groups.getChild (0).getChild (0)[id::name].toString(), "zone 1");
}

TEST (ExsConversion, ZonesOfNoGroupComeFirstInAGroupWithoutName)
{
    auto second = makeGroup ("loud");
    second.volume = -6;
    second.pan = -20;
    // The index -1 means no group, unlike other negative indices, which drop the zone. Zones 1 and
    // 3 are collected in file order and put before the named groups, and "empty" disappears
    // because no zone refers to it.
    const auto converted = convert (makeInstrument ({ makeGroup ("soft"), second, makeGroup ("empty") }, { 1, -1, 0, -1 }));
    const auto groups = groupsOf (converted.preset);

    ASSERT_EQ (groups.getNumChildren(), 3) << "a group without zones is left out";
    const auto noGroup = groups.getChild (0);
    EXPECT_EQ (noGroup.getNumProperties(), 0);
    ASSERT_EQ (noGroup.getNumChildren(), 2);
    EXPECT_EQ (noGroup.getChild (0)[id::name].toString(), "zone 1");
    EXPECT_EQ (noGroup.getChild (1)[id::name].toString(), "zone 3");

    EXPECT_EQ (groups.getChild (1)[id::name].toString(), "soft");
    const auto loud = groups.getChild (2);
    EXPECT_EQ (loud[id::name].toString(), "loud");
    // The volume is written as text with its unit; a bare -6 would be read as a gain and not as
    // decibels.
    EXPECT_EQ (loud[id::volume].toString(), "-6dB");
    EXPECT_EQ ((int) loud[id::pan], -20);
}

TEST (ExsConversion, EachRoundRobinChainGetsItsOwnLength)
{
    // The second argument is the index of the preceding group: 0, 1, 2 form one chain, 3 and 4
    // another, and "plain" belongs to none. Each group has a zone, since a group without one would
    // be left out and shift the indices below.
    const auto instrument = makeInstrument ({ makeGroup ("a1"), makeGroup ("a2", 0), makeGroup ("a3", 1), makeGroup ("b1"),
                                              makeGroup ("b2", 3), makeGroup ("plain") },
                                            { 0, 1, 2, 3, 4, 5 });
    const auto groups = groupsOf (convert (instrument).preset);
    ASSERT_EQ (groups.getNumChildren(), 6);

    const int positions[] = { 1, 2, 3, 1, 2 };
    // The length is that of the group's own chain. Using the longest chain for both would give the
    // second one 3 instead of 2, and its third turn would have no group to play.
    const int lengths[] = { 3, 3, 3, 2, 2 };

    for (int i = 0; i < 5; ++i)
    {
        const auto group = groups.getChild (i);
        EXPECT_EQ ((int) group[id::seqPosition], positions[i]) << i;
        EXPECT_EQ ((int) group[id::seqLength], lengths[i]) << i;
        EXPECT_EQ (group[id::seqMode].toString(), "round_robin") << i;
    }

    const auto plain = groups.getChild (5);
    EXPECT_FALSE (plain.hasProperty (id::seqPosition));
    EXPECT_FALSE (plain.hasProperty (id::seqLength));
    EXPECT_FALSE (plain.hasProperty (id::seqMode));
}

TEST (ExsConversion, ZoneFieldsBecomeSampleAttributes)
{
    ExsInstrument instrument;
    instrument.samples = { makeSample ("one.wav"), makeSample ("two.wav") };

    // Sets little beyond the keys, to show what a zone without special settings writes. Sample
    // index 1 also proves that the index is followed, as index 0 would give "one.wav".
    auto plain = makeZone (-1, 1, 40, 50);
    plain.name = "";
    plain.rootKey = 45;
    instrument.zones.push_back (plain);

    auto full = makeZone (-1, 0, 60, 72);
    full.name = "full";
    full.pitchTracking = false;
    full.velocityRangeInForce = true;
    full.lowestVelocity = 10;
    full.highestVelocity = 90;
    full.fineTune = 50;
    full.coarseTune = -1;
    full.pan = 15;
    full.volume = -4.5f;
    full.sampleStart = 10;
    full.sampleEnd = 2000;
    full.loopOn = true;
    full.loopStart = 100;
    full.loopEnd = 1000;
    full.loopCrossfade = 10;
    full.equalPowerCrossfade = true;
    instrument.zones.push_back (full);

    // An end of 0 must not become -1 when the end is lowered by one. With no crossfade given, the
    // mode is still written but no length.
    auto loopWithoutEnd = makeZone (-1, 0);
    loopWithoutEnd.loopOn = true;
    loopWithoutEnd.loopEnd = 0;
    instrument.zones.push_back (loopWithoutEnd);

    // Index 2 is one past the last of the two samples, and -1 lies below the first; both zones
    // have to be skipped without reading outside the list.
    auto badSample = makeZone (-1, 2);
    instrument.zones.push_back (badSample);
    auto negativeSample = makeZone (-1, -1);
    instrument.zones.push_back (negativeSample);

    const auto group = groupsOf (convert (instrument).preset).getChild (0);
    ASSERT_EQ (group.getNumChildren(), 3) << "zones naming no sample are left out";

    const auto first = group.getChild (0);
    EXPECT_EQ (first[id::path].toString(), "two.wav");
    // The empty name is still written as an attribute, so its presence is checked apart from its
    // text, which would also be empty if the attribute were missing.
    EXPECT_TRUE (first.hasProperty (id::name));
    EXPECT_EQ (first[id::name].toString(), "");
    EXPECT_EQ ((int) first[id::rootNote], 45);
    EXPECT_EQ ((int) first[id::loNote], 40);
    EXPECT_EQ ((int) first[id::hiNote], 50);
    // Without a velocity range in force the full range 0 to 127 is written.
    EXPECT_EQ ((int) first[id::loVel], 0);
    EXPECT_EQ ((int) first[id::hiVel], 127);

    for (const auto& absent :
         { id::pitchKeyTrack, id::tuning, id::pan, id::volume, id::start, id::end, id::loopEnabled, id::loopStart, id::loopEnd,
           id::loopCrossfade, id::loopCrossfadeMode, QSPresetConverter::loopCrossfadeMilliseconds })
        EXPECT_FALSE (first.hasProperty (absent)) << absent.toString();

    // Path, name, root note, two key limits and two velocity limits make seven; the count catches
    // an attribute that the list of absent ones does not name.
    EXPECT_EQ (first.getNumProperties(), 7);

    const auto second = group.getChild (1);
    EXPECT_EQ ((int) second[id::pitchKeyTrack], 0);
    EXPECT_EQ ((int) second[id::loVel], 10);
    EXPECT_EQ ((int) second[id::hiVel], 90);
    // Tuning joins both fields in semitones: -1 coarse plus 50 cents gives -1 + 50 / 100 = -0.5.
    EXPECT_DOUBLE_EQ ((double) second[id::tuning], -0.5);
    EXPECT_EQ ((int) second[id::pan], 15);
    EXPECT_EQ (second[id::volume].toString(), "-4.5dB");
    EXPECT_EQ ((int) second[id::start], 10);
    // An EXS end is the frame after the last one, while the preset names the last frame itself, so
    // 2000 becomes 1999 and the loop end 1000 becomes 999.
    EXPECT_EQ ((int) second[id::end], 1999);
    EXPECT_TRUE ((bool) second[id::loopEnabled]);
    EXPECT_EQ ((int) second[id::loopStart], 100);
    EXPECT_EQ ((int) second[id::loopEnd], 999);
    EXPECT_EQ ((int) second[QSPresetConverter::loopCrossfadeMilliseconds], 10);
    // 10 ms * 48 frames per ms = 480. The milliseconds are kept beside it, because the real rate
    // is known only once the sample file has been opened.
    EXPECT_EQ ((int) second[id::loopCrossfade], 480) << "provisional frames at 48 kHz";
    EXPECT_EQ (second[id::loopCrossfadeMode].toString(), "equal_power");

    // A ValueTree keeps its properties in the order in which they were first set, so this list
    // fixes the order of the attributes as well as their number.
    const juce::Identifier expectedOrder[] = { id::path,
                                               id::name,
                                               id::pitchKeyTrack,
                                               id::rootNote,
                                               id::loNote,
                                               id::hiNote,
                                               id::loVel,
                                               id::hiVel,
                                               id::tuning,
                                               id::pan,
                                               id::volume,
                                               id::start,
                                               id::end,
                                               id::loopEnabled,
                                               id::loopStart,
                                               id::loopEnd,
                                               QSPresetConverter::loopCrossfadeMilliseconds,
                                               id::loopCrossfade,
                                               id::loopCrossfadeMode };
    // Stops the test on a different count, so that the loop below cannot index past the end of the
    // list.
    ASSERT_EQ (second.getNumProperties(), (int) std::size (expectedOrder));

    for (int i = 0; i < second.getNumProperties(); ++i)
        EXPECT_EQ (second.getPropertyName (i), expectedOrder[i]) << i;

    const auto third = group.getChild (2);
    EXPECT_EQ ((int) third[id::loopEnd], 0);
    EXPECT_EQ (third[id::loopCrossfadeMode].toString(), "linear");
    EXPECT_FALSE (third.hasProperty (id::loopCrossfade));
    EXPECT_FALSE (third.hasProperty (id::end));
}

TEST (ExsConversion, DamagedVolumeIsLeftOut)
{
    ExsInstrument instrument;
    instrument.samples = { makeSample ("one.wav") };
    auto zone = makeZone (-1, 0);
    // NaN is not a level, so the attribute is omitted instead of being written as text that cannot
    // be read back as a number.
    zone.volume = std::numeric_limits<float>::quiet_NaN();
    instrument.zones.push_back (zone);

    const auto sample = groupsOf (convert (instrument).preset).getChild (0).getChild (0);
    EXPECT_FALSE (sample.hasProperty (id::volume));
}

//==============================================================================
/** An EXS instrument on disk with its sample files, imported through the library manager's entry. */
class ExsImport : public testing::Test
{
protected:
    // Only the folder is made here. Each test writes the instrument file itself, since some need a
    // broken one.
    void SetUp() override
    {
        folder = qstest::makeScratchFolder ("exsimport");
        instrumentFile = folder.getChildFile ("Grand Piano.exs");
    }

    // The end 4000 shows up as 3999 in the preset. Group -1 puts the zone into the group without a
    // name, where sampleAt() looks for it.
    static ExsZone loopedZone (int sampleIndex, int crossfadeMilliseconds)
    {
        auto zone = makeZone (-1, sampleIndex);
        zone.loopOn = true;
        zone.loopStart = 10;
        zone.loopEnd = 4000;
        zone.loopCrossfade = crossfadeMilliseconds;
        return zone;
    }

    // A zone refers to a sample by its place among the sample chunks, so index 0 means the first
    // of fileNames. The header is written first because its magic decides how the rest is read.
    void writeInstrument (const std::vector<ExsZone>& zones, const std::vector<juce::String>& fileNames, bool bigEndian)
    {
        std::vector<ExsChunk> chunks { makeHeaderChunk (bigEndian, 20) };

        for (const auto& zone : zones)
            chunks.push_back (makeZoneChunk (zone, bigEndian));

        for (const auto& name : fileNames)
            chunks.push_back (makeSampleChunk (makeSample (name), bigEndian));

        writeBytes (instrumentFile, joinChunks (chunks));
    }

    // Both streams are captured for the whole import and released before returning, so that a
    // later run can capture them again. The texts stay in the fixture until the next run replaces
    // them.
    QSImportResult runImport()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto result = QSInstrumentImporter::importExs (instrumentFile);
        output = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        return result;
    }

    // Looks in the first group alone, which suffices because the fixture's zones name no group and
    // so share one. A missing child gives an invalid tree, whose properties read as empty.
    static juce::ValueTree sampleAt (const QSImportResult& result, int index)
    {
        return result.preset.getChildWithName (id::groups).getChild (0).getChild (index);
    }

    juce::File folder, instrumentFile;
    std::string output, errors;
};

// A separate class adds the byte order as a parameter, so that the plain ExsImport tests run once
// and without one.
class ExsImportInBothOrders : public ExsImport, public testing::WithParamInterface<bool>
{
};

TEST_P (ExsImportInBothOrders, SamplesInTheSamplesFolderAreFoundAndCrossfadesConverted)
{
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Samples/C4.wav"), 44100.0, 8000));
    writeInstrument ({ loopedZone (0, 10) }, { "C4.wav" }, GetParam());

    const auto result = runImport();
    ASSERT_TRUE (result.succeeded) << result.errorMessage;
    EXPECT_EQ (result.fileName, "Grand Piano.exs");
    EXPECT_EQ (result.folder, folder);
    EXPECT_TRUE (result.loadingMessages.isEmpty());

    const auto sample = sampleAt (result, 0);
    EXPECT_EQ (sample[id::path].toString(), "Samples/C4.wav");
    // The file's rate replaces the provisional 48 kHz: 10 ms * 44.1 = 441 frames. The milliseconds
    // are removed once they have been converted.
    EXPECT_EQ ((int) sample[id::loopCrossfade], 441);
    EXPECT_FALSE (sample.hasProperty (QSPresetConverter::loopCrossfadeMilliseconds));
    EXPECT_EQ ((int) sample[id::loopEnd], 3999);
    EXPECT_NE (output.find ("Sample file path changed to \"Samples/C4.wav\"."), std::string::npos) << output;
    EXPECT_EQ (errors, "");
}

INSTANTIATE_TEST_SUITE_P (Orders, ExsImportInBothOrders, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& order) { return order.param ? "BigEndian" : "LittleEndian"; });

TEST_F (ExsImport, SampleBesideTheInstrumentIsFoundWhateverTheWorkingDirectory)
{
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("C4.wav"), 48000.0, 8000));
    // The second sample lies in a folder with the instrument's own name without extension, which
    // is searched as well.
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Grand Piano/D4.wav"), 22050.0, 8000));
    writeInstrument ({ loopedZone (0, 20), loopedZone (1, 20) }, { "C4.wav", "D4.wav" }, false);

    // A file of the same name in the working directory must not win over the instrument's own.
    const auto elsewhere = qstest::makeScratchFolder ("cwd");
    ASSERT_TRUE (writeSineWav (elsewhere.getChildFile ("C4.wav"), 8000.0, 800));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    elsewhere.setAsCurrentWorkingDirectory();
    const auto result = runImport();
    // Restored before the first ASSERT, which would leave the test at once and let later tests run
    // in the wrong directory.
    previous.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (result.succeeded);
    EXPECT_EQ (sampleAt (result, 0)[id::path].toString(), "C4.wav");
    // 20 ms at 48 kHz is 960 frames; the file in the working directory, at 8 kHz, would give 160.
    // The second sample has 20 * 22.05 = 441.
    EXPECT_EQ ((int) sampleAt (result, 0)[id::loopCrossfade], 960);
    EXPECT_EQ (sampleAt (result, 1)[id::path].toString(), "Grand Piano/D4.wav");
    EXPECT_EQ ((int) sampleAt (result, 1)[id::loopCrossfade], 441);
}

TEST_F (ExsImport, BackslashesInSampleNamesAreReadAsSeparators)
{
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Sub/E4.wav"), 44100.0, 800));
    // The C++ literal holds one backslash. It has to be read as a folder separator on every
    // platform, or the file in "Sub" would not be found where a backslash is an ordinary
    // character.
    writeInstrument ({ loopedZone (0, 10) }, { "Sub\\E4.wav" }, true);

    const auto result = runImport();
    EXPECT_EQ (sampleAt (result, 0)[id::path].toString(), "Sub/E4.wav");
    EXPECT_EQ ((int) sampleAt (result, 0)[id::loopCrossfade], 441);
}

TEST_F (ExsImport, MissingFirstSampleLeavesCrossfadesAndPathsUnconverted)
{
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Samples/B.wav"), 44100.0, 8000));
    // "B.wav" exists in the Samples folder, yet its path and crossfade stay as they were, because
    // one missing sample holds back the later steps for the whole preset.
    writeInstrument ({ loopedZone (0, 10), loopedZone (1, 10) }, { "A.wav", "B.wav" }, false);

    const auto result = runImport();
    ASSERT_TRUE (result.succeeded) << "the preset loads, and its loading reports the missing sample";

    const auto first = sampleAt (result, 0);
    EXPECT_EQ (first[id::path].toString(), "A.wav");
    EXPECT_EQ ((int) first[id::loopCrossfade], 480);
    EXPECT_EQ ((int) first[QSPresetConverter::loopCrossfadeMilliseconds], 10);

    const auto second = sampleAt (result, 1);
    EXPECT_EQ (second[id::path].toString(), "B.wav");
    EXPECT_EQ ((int) second[id::loopCrossfade], 480);
    // The message about "A.wav" is expected four times, and "B.wav" is not mentioned at all.
    EXPECT_EQ (errors, "Sample file \"A.wav\" not found.\nSample file \"A.wav\" not found.\n"
                       "Sample file \"A.wav\" not found.\nSample file \"A.wav\" not found.\n");
}

TEST_F (ExsImport, LaterMissingSampleStopsThePathStepThere)
{
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("A.wav"), 44100.0, 800));
    // The third zone uses the found sample again, after the missing one, to check that a zone
    // behind the gap keeps a usable path.
    writeInstrument ({ loopedZone (0, 10), loopedZone (1, 10), loopedZone (0, 10) }, { "A.wav", "B.wav" }, false);

    const auto result = runImport();
    ASSERT_TRUE (result.succeeded);
    EXPECT_EQ (sampleAt (result, 0)[id::path].toString(), "A.wav");
    EXPECT_EQ (sampleAt (result, 1)[id::path].toString(), "B.wav");
    EXPECT_EQ (sampleAt (result, 2)[id::path].toString(), "A.wav");
    EXPECT_EQ ((int) sampleAt (result, 0)[id::loopCrossfade], 480) << "no crossfade is converted unless every sample was found";
}

TEST_F (ExsImport, FileThatIsNoExsInstrumentFails)
{
    // Plain text has no EXS magic, so the import fails and leaves the preset invalid. The same run
    // after the file is deleted covers a file that cannot be opened.
    ASSERT_TRUE (instrumentFile.replaceWithText ("<region>sample=not an exs.wav\n"));
    const auto result = runImport();
    EXPECT_FALSE (result.succeeded);
    EXPECT_EQ (result.errorMessage, "The file is not a valid EXS instrument: Grand Piano.exs");
    EXPECT_FALSE (result.preset.isValid());

    instrumentFile.deleteFile();
    EXPECT_FALSE (runImport().succeeded);
}

TEST_F (ExsImport, FileBrokenAfterItsZonesLoadsWithAMessage)
{
    // A sample body of 400 bytes is not among the accepted sizes, so reading stops at the last
    // chunk. The zone and "A.wav" were read before it and are kept, which makes this a success
    // with a message.
    std::vector<ExsChunk> chunks { makeHeaderChunk (false, 20), makeZoneChunk (makeZone (-1, 0), false),
                                   makeSampleChunk (makeSample ("A.wav"), false),
                                   makeSampleChunk (makeSample ("B.wav"), false, 400) };
    writeBytes (instrumentFile, joinChunks (chunks));
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("A.wav"), 44100.0, 800));

    const auto result = runImport();
    ASSERT_TRUE (result.succeeded);
    EXPECT_EQ (result.loadingMessages,
               juce::StringArray ("The EXS instrument is damaged; only part of it was read: Grand Piano.exs"));
    EXPECT_EQ (sampleAt (result, 0)[id::path].toString(), "A.wav");
}

TEST_F (ExsImport, ValidFileWithoutZonesGivesAnEmptyPreset)
{
    // The magic sits inside the chunk's 84-byte header, so a file without a body is still
    // recognised. An instrument with nothing in it is a success, unlike a file that is no
    // instrument.
    writeBytes (instrumentFile, makeHeaderChunk (true, 0).bytes);
    const auto result = runImport();
    ASSERT_TRUE (result.succeeded);
    EXPECT_EQ (result.preset.getChildWithName (id::groups).getNumChildren(), 0);
}

TEST_F (ExsImport, UnreadableSampleFileKeepsItsProvisionalCrossfade)
{
    // The file exists, so it counts as found and the conversion runs, but it gives no sample rate.
    // Its 480 frames stay while the milliseconds are removed, and "B.wav" is still converted to
    // 441.
    ASSERT_TRUE (folder.getChildFile ("A.wav").replaceWithText ("this is no audio file"));
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("B.wav"), 44100.0, 800));
    writeInstrument ({ loopedZone (0, 10), loopedZone (1, 10) }, { "A.wav", "B.wav" }, false);

    const auto result = runImport();
    EXPECT_EQ ((int) sampleAt (result, 0)[id::loopCrossfade], 480);
    EXPECT_FALSE (sampleAt (result, 0).hasProperty (QSPresetConverter::loopCrossfadeMilliseconds));
    EXPECT_EQ ((int) sampleAt (result, 1)[id::loopCrossfade], 441);
}

TEST (ExsConverterSteps, GroupAndInstrumentCrossfadesAreInherited)
{
    const auto folder = qstest::makeScratchFolder ("inherit");
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("a.wav"), 32000.0, 800));
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("b.wav"), 32000.0, 800));

    ExsInstrument instrument;
    instrument.groups = { makeGroup ("g") };
    instrument.samples = { makeSample ("a.wav"), makeSample ("b.wav") };
    instrument.zones = { makeZone (0, 0), makeZone (0, 1) };

    QSPresetConverter converter;
    converter.buildFromExs (instrument);

    auto preset = converter.getPreset();
    auto groups = preset.getChildWithName (id::groups);
    // The tree shares its data with the converter's preset, so these edits reach the steps below.
    // The first sample inherits 5 ms from the groups element; the second has its own 100 ms, which
    // takes precedence.
    groups.setProperty (QSPresetConverter::loopCrossfadeMilliseconds, 5, nullptr);
    groups.getChild (0).getChild (1).setProperty (QSPresetConverter::loopCrossfadeMilliseconds, 100, nullptr);

    testing::internal::CaptureStdout();
    // The crossfade step needs the sample rates of the located files, so the samples have to be
    // found first.
    ASSERT_TRUE (converter.locateAllSamples (folder, "unused"));
    converter.convertAllLoopCrossfades();
    testing::internal::GetCapturedStdout();

    // At 32 kHz, 5 ms is 160 frames and 100 ms is 3200.
    EXPECT_EQ ((int) groups.getChild (0).getChild (0)[id::loopCrossfade], 160);
    EXPECT_EQ ((int) groups.getChild (0).getChild (1)[id::loopCrossfade], 3200);
    EXPECT_FALSE (groups.hasProperty (QSPresetConverter::loopCrossfadeMilliseconds));
}

TEST (ExsConverterSteps, PathsOutsideTheFolderBecomeRelativeWithParentSteps)
{
    const auto top = qstest::makeScratchFolder ("relative");
    ASSERT_TRUE (writeSineWav (top.getChildFile ("Shared/x.wav"), 44100.0, 100));

    ExsInstrument instrument;
    // The sample is named by its full path, which lies beside the instrument folder and not below
    // it. That folder is never created, as the relative path is worked out from the names alone.
    instrument.samples = { makeSample (top.getChildFile ("Shared/x.wav").getFullPathName()) };
    instrument.zones = { makeZone (-1, 0) };

    QSPresetConverter converter;
    converter.buildFromExs (instrument);
    const auto instrumentFolder = top.getChildFile ("Instruments");

    testing::internal::CaptureStdout();
    EXPECT_TRUE (converter.locateAllSamples (instrumentFolder, "x"));
    // Locating comes first, since the path step builds on the files it has found.
    EXPECT_TRUE (converter.resolveAllSamplePaths (instrumentFolder));
    const auto output = testing::internal::GetCapturedStdout();

    const auto sample = converter.getPreset().getChildWithName (id::groups).getChild (0).getChild (0);
    EXPECT_EQ (sample[id::path].toString(), "../Shared/x.wav");
    EXPECT_NE (output.find ("Sample file \"" + top.getChildFile ("Shared/x.wav").getFullPathName().toStdString() + "\" found."),
               std::string::npos);
}
} // namespace
