/*
 * Checks the path from SFZ text to a preset tree, from single opcodes up to a file on disk. The
 * conversion tests go through convertSfz, which parses a string, hands the parsed tree to the
 * converter and returns the preset. A table of cases covers how region opcodes turn into sample
 * attributes, and further tests cover the global and group levels and the sections that exist even
 * for empty input. The import tests call the importer on a file path instead, so they also see its
 * success flag and error message.
 */
#include "core/QSIdentifiers.h"
#include "model/QSPresetDocument.h"
#include "model/import/QSInstrumentImporter.h"
#include "model/import/QSPresetConverter.h"
#include "model/import/SfzParser.h"
#include "support/QSTestEnvironment.h"

#include "ImportTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace id = QSIdentifiers;

// Runs the parser and then the converter on one string. The capture keeps parser messages out of
// the test log, and as its text is thrown away, a caller can't tell whether anything was reported.
// GoogleTest allows one stderr capture at a time, so this must not be called while another one is
// running.
juce::ValueTree convertSfz (const juce::String& text)
{
    SfzParser parser;
    testing::internal::CaptureStderr();
    parser.parseText (text);
    testing::internal::GetCapturedStderr();

    QSPresetConverter converter;
    converter.buildFromSfz (parser.getRoot());
    // A ValueTree is a reference-counted handle, so the preset outlives the parser and converter
    // that go out of scope here.
    return converter.getPreset();
}

// getChildWithName returns an invalid tree when nothing matches and may be called on an invalid
// tree, so a gap at any level ends in an invalid result. Check isValid before reading attributes,
// because an invalid tree reads as having none.
juce::ValueTree firstSample (const juce::ValueTree& preset)
{
    return preset.getChildWithName (id::groups).getChildWithName (id::group).getChildWithName (id::sample);
}

// One row of the mapping table. The title becomes part of the test name, so it has to be unique
// and made of letters and digits.
struct MappingCase
{
    const char* title;
    const char* opcodes; // written after a <region> header
    // The type of each value picks the comparison: a double is compared as a number, anything else
    // as text. Write whole numbers with a decimal point, such as 1.0, because a plain 1 would make
    // an int and end up in the text comparison.
    std::vector<std::pair<juce::Identifier, juce::var>> expected;
    // Counts all attributes of the sample, not just the listed ones, so an attribute written by
    // mistake fails the case.
    int expectedNumAttributes;
};

class SfzOpcodeMapping : public testing::TestWithParam<MappingCase>
{
};

TEST_P (SfzOpcodeMapping, RegionOpcodesBecomeSampleAttributes)
{
    const auto& c = GetParam();
    // The region has no group header before it, so each case also relies on the parser supplying a
    // group for firstSample to find.
    const auto sample = firstSample (convertSfz (juce::String ("<region>") + c.opcodes));
    ASSERT_TRUE (sample.isValid());
    // For rows with an empty expected list, such as loop_mode=one_shot, this count of 0 is the
    // whole check.
    EXPECT_EQ (sample.getNumProperties(), c.expectedNumAttributes);

    for (const auto& [attribute, value] : c.expected)
    {
        // Stops at the first missing attribute, since reading it would give a void value and a
        // misleading second failure.
        ASSERT_TRUE (sample.hasProperty (attribute)) << attribute.toString();
        const auto& actual = sample[attribute];

        if (value.isDouble())
        {
            // A whole number may be stored as an int, so both numeric types pass. A string such as
            // "0.5" does not, although it would convert to the same double below.
            EXPECT_TRUE (actual.isDouble() || actual.isInt()) << attribute.toString();
            EXPECT_DOUBLE_EQ ((double) actual, (double) value) << attribute.toString();
        }
        else
        {
            // The reverse check: an attribute expected as text must not have been turned into a
            // number, even if both print alike.
            EXPECT_TRUE (actual.isString()) << attribute.toString();
            EXPECT_EQ (actual.toString(), value.toString()) << attribute.toString();
        }
    }
}

// Percentages are divided by 100, so a sustain of 80 gives 0.8, and so are cents: -50 gives -0.5,
// while 12.7 is first cut to 12 and gives 0.12. Times, notes and loop points stay text as written.
// Both group=2 and off_by=2 yield voice-group-2, which is what lets one region silence another.
// key fills three notes and a later pitch_keycenter replaces only the root. Either seq opcode
// alone also sets the mode to round_robin. Names are case-sensitive, so Lokey is dropped like any
// unknown opcode.
INSTANTIATE_TEST_SUITE_P (
    Cases, SfzOpcodeMapping,
    testing::Values (
        MappingCase { "AmpVelTrackHalf", "amp_veltrack=50", { { id::ampVelTrack, 0.5 } }, 1 },
        MappingCase { "AmpVelTrackFull", "amp_veltrack=100", { { id::ampVelTrack, 1.0 } }, 1 },
        MappingCase { "AmpVelTrackSinglePrecision", "amp_veltrack=33", { { id::ampVelTrack, 0.33 } }, 1 },
        MappingCase { "Envelope",
                      "ampeg_attack=0.01 ampeg_decay=1.5 ampeg_sustain=80 ampeg_release=0.3",
                      { { id::attack, "0.01" }, { id::decay, "1.5" }, { id::sustain, 0.8 }, { id::release, "0.3" } },
                      4 },
        MappingCase { "SustainHalfIsAPercentage", "ampeg_sustain=50", { { id::sustain, 0.5 } }, 1 },
        MappingCase { "SustainFull", "ampeg_sustain=100", { { id::sustain, 1.0 } }, 1 },
        MappingCase { "SustainOnePercent", "ampeg_sustain=1", { { id::sustain, 0.01 } }, 1 },
        MappingCase { "GroupBecomesTag", "group=2", { { id::tags, "voice-group-2" } }, 1 },
        MappingCase { "OffByBecomesSilencingTag", "off_by=2", { { id::silencedByTags, "voice-group-2" } }, 1 },
        MappingCase { "OffMode", "off_mode=fast", { { id::silencingMode, "fast" } }, 1 },
        MappingCase { "KeyRange",
                      "lokey=c4 hikey=62 lovel=1 hivel=100",
                      { { id::loNote, "c4" }, { id::hiNote, "62" }, { id::loVel, "1" }, { id::hiVel, "100" } },
                      4 },
        MappingCase { "KeySetsAllThree", "key=60", { { id::rootNote, "60" }, { id::loNote, "60" }, { id::hiNote, "60" } }, 3 },
        MappingCase { "KeyThenKeycenter",
                      "key=60 pitch_keycenter=62",
                      { { id::rootNote, "62" }, { id::loNote, "60" }, { id::hiNote, "60" } },
                      3 },
        MappingCase { "LoopContinuous",
                      "loop_mode=loop_continuous loop_start=10 loop_end=900",
                      { { id::loopEnabled, "true" }, { id::loopStart, "10" }, { id::loopEnd, "900" } },
                      3 },
        MappingCase { "OtherLoopModesWriteNothing", "loop_mode=one_shot", {}, 0 },
        MappingCase { "OffsetAndEnd", "offset=100 end=5000", { { id::start, "100" }, { id::end, "5000" } }, 2 },
        MappingCase { "SampleBecomesPath", "sample=Samples\\Piano C4.wav", { { id::path, "Samples\\Piano C4.wav" } }, 1 },
        MappingCase { "SeqPosition", "seq_position=2", { { id::seqPosition, "2" }, { id::seqMode, "round_robin" } }, 2 },
        MappingCase { "SeqLength", "seq_length=4", { { id::seqLength, "4" }, { id::seqMode, "round_robin" } }, 2 },
        MappingCase { "PreviousNoteAndTrigger",
                      "sw_previous=36 trigger=release",
                      { { id::previousNote, "36" }, { id::trigger, "release" } },
                      2 },
        MappingCase { "TuneInCents", "tune=-50", { { id::tuning, -0.5 } }, 1 },
        MappingCase { "TuneTakesTheIntegerPart", "tune=12.7", { { id::tuning, 0.12 } }, 1 },
        MappingCase { "VolumeInDecibels", "volume=-6", { { id::volume, "-6dB" } }, 1 },
        MappingCase { "GroupLabelOnlyAtGroupLevel", "group_label=Pads", {}, 0 },
        MappingCase { "UnknownOpcodesAreDropped", "amplitude=50 Lokey=60 pan=30", {}, 0 }),
    [] (const testing::TestParamInfo<MappingCase>& caseInfo) { return std::string (caseInfo.param.title); });

// Each level keeps its own opcodes: nothing is copied down from global to group or from group to
// region, so a reader of the preset has to look at the outer levels for inherited values.
TEST (SfzConversion, GlobalAndGroupOpcodesLandOnGroupsAndGroup)
{
    const auto preset = convertSfz ("<global>volume=-3 group_label=Nope\n"
                                    "<group>group_label=Pads lokey=40\n"
                                    "<region>sample=a.wav\n"
                                    "<region>sample=b.wav hikey=50\n"
                                    "<group>\n<region>sample=c.wav");

    EXPECT_EQ (preset.getType(), QSPresetDocument::rootType);
    // The order of the three sections is part of the expectation, and this test and the next one
    // fetch them by index.
    ASSERT_EQ (preset.getNumChildren(), 3);
    EXPECT_EQ (preset.getChild (0).getType(), id::effects);
    EXPECT_EQ (preset.getChild (1).getType(), id::ui);
    EXPECT_EQ (preset.getChild (2).getType(), id::groups);

    const auto groups = preset.getChild (2);
    EXPECT_EQ (groups[id::volume].toString(), "-3dB");
    // group_label names a group only, so the one under the global header leaves no name behind.
    EXPECT_FALSE (groups.hasProperty (id::name));
    ASSERT_EQ (groups.getNumChildren(), 2);

    const auto pads = groups.getChild (0);
    EXPECT_EQ (pads[id::name].toString(), "Pads");
    EXPECT_EQ (pads[id::loNote].toString(), "40");
    ASSERT_EQ (pads.getNumChildren(), 2);
    EXPECT_EQ (pads.getChild (0)[id::path].toString(), "a.wav");
    // lokey=40 was given for the group and must not show up again on its samples.
    EXPECT_FALSE (pads.getChild (0).hasProperty (id::loNote));
    EXPECT_EQ (pads.getChild (1)[id::hiNote].toString(), "50");

    const auto second = groups.getChild (1);
    // A new group header starts from nothing: neither the name nor lokey of the first group
    // carries over.
    EXPECT_EQ (second.getNumProperties(), 0);
    ASSERT_EQ (second.getNumChildren(), 1);
    EXPECT_EQ (second.getChild (0)[id::path].toString(), "c.wav");
}

// Compares the default effects and controls as text, so spelling counts: "0.0" and "0" are
// different results here even though they are the same number.
TEST (SfzConversion, EmptyTextGivesTheDefaultSections)
{
    const auto preset = convertSfz ({});
    ASSERT_EQ (preset.getNumChildren(), 3);

    const auto effects = preset.getChild (0);
    // The order of the effects matters because the knob bindings below address them by position: 0
    // is the lowpass, 1 the chorus and 2 the reverb.
    ASSERT_EQ (effects.getNumChildren(), 3);
    EXPECT_EQ (effects.getChild (0)[id::type].toString(), "lowpass");
    EXPECT_EQ (effects.getChild (0)[id::frequency].toString(), "22000.0");
    EXPECT_EQ (effects.getChild (1)[id::type].toString(), "chorus");
    EXPECT_EQ (effects.getChild (1)[id::mix].toString(), "0.0");
    EXPECT_EQ (effects.getChild (1)[id::modDepth].toString(), "0.2");
    EXPECT_EQ (effects.getChild (1)[id::modRate].toString(), "0.2");
    EXPECT_EQ (effects.getChild (2)[id::type].toString(), "reverb");
    EXPECT_EQ (effects.getChild (2)[id::wetLevel].toString(), "0.5");

    const auto ui = preset.getChild (1);
    EXPECT_EQ (ui[id::width].toString(), "812");
    EXPECT_EQ (ui[id::height].toString(), "375");
    EXPECT_EQ (ui[id::bgImage].toString(), "Images/background.jpg");
    ASSERT_EQ (ui.getNumChildren(), 1);

    const auto tab = ui.getChild (0);
    EXPECT_EQ (tab.getType(), id::tab);
    EXPECT_EQ (tab[id::name].toString(), "main");
    ASSERT_EQ (tab.getNumChildren(), 7);

    // Holds just what differs from knob to knob; values shared by all seven are written out in the
    // loop.
    struct Knob
    {
        const char *x, *label, *type, *minValue, *maxValue, *value, *textColor;
        const char *bindingType, *position, *parameter;
    };

    // Rows stand in the order of the tab's children, so the index serves both. The effect rows
    // must agree with the effects section: Chorus binds to position 1 and starts at 0 like its mix
    // of 0.0, and Reverb binds to position 2 and starts at 50 percent, matching the wet level of
    // 0.5.
    const Knob knobs[] = {
        { "255", "Attack", "float", "0.0", "5", "0.2", "AA000000", "amp", "0", "ENV_ATTACK" },
        { "330", "Decay", "float", "0.0", "5", "1", "AA000000", "amp", "0", "ENV_DECAY" },
        { "405", "Sustain", "float", "0.0", "1", "1", "AA000000", "amp", "0", "ENV_SUSTAIN" },
        { "480", "Release", "float", "0.01", "4.0", "0.1", "AA000000", "amp", "0", "ENV_RELEASE" },
        { "562", "Chorus", "float", "0.0", "1", "0", "AA000000", "effect", "1", "FX_MIX" },
        { "635", "Tone", "float", "0.5", "1", "1", "AA000000", "effect", "0", "FX_FILTER_FREQUENCY" },
        { "710", "Reverb", "percent", "0", "100", "50", "CC000000", "effect", "2", "FX_REVERB_WET_LEVEL" },
    };

    // The bound has to equal the number of rows above and the child count asserted before.
    for (int i = 0; i < 7; ++i)
    {
        const auto knob = tab.getChild (i);
        const auto& k = knobs[i];
        // Adds the knob's label to any failure inside the loop, which would otherwise not show
        // which row was compared.
        SCOPED_TRACE (k.label);

        EXPECT_EQ (knob.getType(), id::labeled_knob);
        EXPECT_EQ (knob[id::x].toString(), k.x);
        EXPECT_EQ (knob[id::y].toString(), "80");
        EXPECT_EQ (knob[id::width].toString(), "100");
        EXPECT_EQ (knob[id::label].toString(), k.label);
        EXPECT_EQ (knob[id::type].toString(), k.type);
        EXPECT_EQ (knob[id::minValue].toString(), k.minValue);
        EXPECT_EQ (knob[id::maxValue].toString(), k.maxValue);
        EXPECT_EQ (knob[id::value].toString(), k.value);
        EXPECT_EQ (knob[id::textSize].toString(), "16");
        EXPECT_EQ (knob[id::textColor].toString(), k.textColor);
        EXPECT_EQ (knob[id::trackForegroundColor].toString(), "CC000000");
        EXPECT_EQ (knob[id::trackBackgroundColor].toString(), "66999999");

        ASSERT_EQ (knob.getNumChildren(), 1);
        const auto binding = knob.getChild (0);
        EXPECT_EQ (binding.getType(), id::binding);
        EXPECT_EQ (binding[id::type].toString(), k.bindingType);
        EXPECT_EQ (binding[id::level].toString(), "instrument");
        EXPECT_EQ (binding[id::position].toString(), k.position);
        EXPECT_EQ (binding[id::parameter].toString(), k.parameter);
    }

    // Indexes 5 and 6 are the Tone and Reverb rows. The table is compared as one string, so its
    // order and separators count too.
    const auto tone = tab.getChild (5).getChild (0);
    EXPECT_EQ (tone[id::translation].toString(), "table");
    EXPECT_EQ (tone[id::translationTable].toString(), "0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000");

    const auto reverb = tab.getChild (6).getChild (0);
    // Maps the knob's 0 to 100 onto 0 to 1, so the default of 50 comes out as 0.5.
    EXPECT_EQ (reverb[id::translation].toString(), "linear");
    EXPECT_EQ (reverb[id::translationOutputMin].toString(), "0");
    EXPECT_EQ (reverb[id::translationOutputMax].toString(), "1");
    // Attack stands for a knob without conversion, where the attribute is absent rather than
    // empty.
    EXPECT_FALSE (tab.getChild (0).getChild (0).hasProperty (id::translation));

    // With no regions in the text the groups section still exists, but holds nothing.
    const auto groups = preset.getChild (2);
    EXPECT_EQ (groups.getNumChildren(), 0);
    EXPECT_EQ (groups.getNumProperties(), 0);
}

TEST (SfzImport, FileBecomesAPresetWithPathsRelativeToIt)
{
    const auto folder = qstest::makeScratchFolder ("sfzimport");
    // The samples must really exist, because the loop below looks for them on disk.
    ASSERT_TRUE (importtest::writeSineWav (folder.getChildFile ("Samples/Piano C4.wav"), 44100.0, 4410));
    ASSERT_TRUE (importtest::writeSineWav (folder.getChildFile ("Samples/Piano D4.wav"), 44100.0, 4410));

    // The extra dot checks that the result keeps the full file name rather than cutting it at the
    // first dot.
    const auto file = folder.getChildFile ("My.Piano.sfz");
    ASSERT_TRUE (file.replaceWithText ("// a small piano\n"
                                       "<group>\n"
                                       "<region>sample=Samples\\Piano C4.wav\nkey=60\n"
                                       "<region>sample=Samples/Piano D4.wav\nkey=62\n"));

    const auto result = QSInstrumentImporter::importSfz (file);
    ASSERT_TRUE (result.succeeded) << result.errorMessage;
    EXPECT_EQ (result.fileName, "My.Piano.sfz");
    EXPECT_EQ (result.folder, folder);
    // Neither the comment line nor the mixed slashes in the sample paths may lead to a message.
    EXPECT_TRUE (result.loadingMessages.isEmpty());
    EXPECT_EQ (result.preset.getType(), QSPresetDocument::rootType);

    const auto group = result.preset.getChildWithName (id::groups).getChild (0);
    ASSERT_EQ (group.getNumChildren(), 2);

    // Paths stay as written; the preset loader resolves them against the folder, reading "\" as "/".
    const juce::String expectedPaths[] = { "Samples\\Piano C4.wav", "Samples/Piano D4.wav" };

    for (int i = 0; i < 2; ++i)
    {
        const auto path = group.getChild (i)[id::path].toString();
        EXPECT_EQ (path, expectedPaths[i]);
        // The backslash is an ordinary file name character outside Windows, so it is replaced
        // before the lookup. This shows that the stored path and the returned folder together lead
        // to the sample.
        EXPECT_TRUE (result.folder.getChildFile (path.replaceCharacter ('\\', '/')).existsAsFile()) << path;
    }

    EXPECT_EQ (group.getChild (1)[id::rootNote].toString(), "62");

    const auto xml = result.createXml();
    // An assertion, because the lines below dereference the pointer.
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QuorelSampler"));
    EXPECT_NE (xml->getChildByName ("groups"), nullptr);
}

// On failure the caller gets the flag, a message with the bare file name instead of the full path,
// and an invalid preset rather than an empty one.
TEST (SfzImport, UnreadableFileFails)
{
    const auto missing = qstest::getSandboxFolder().getChildFile ("missing.sfz");
    const auto result = QSInstrumentImporter::importSfz (missing);
    EXPECT_FALSE (result.succeeded);
    EXPECT_EQ (result.errorMessage, "The SFZ file could not be read: missing.sfz");
    EXPECT_FALSE (result.preset.isValid());
}

// A readable file without any region counts as a success: the result has all three sections with
// no groups in them. Compare the missing file above, which gives no preset at all.
TEST (SfzImport, FileWithNothingUsableStillGivesThePresetSections)
{
    const auto file = qstest::makeScratchFolder ("sfzempty").getChildFile ("empty.sfz");
    ASSERT_TRUE (file.replaceWithText ("<control>default_path=Samples/\n"));

    testing::internal::CaptureStderr();
    const auto result = QSInstrumentImporter::importSfz (file);
    // Ends the capture before the next assertion can leave the test, since a capture left open
    // would break the next one. The empty text shows that the control header is accepted without a
    // message.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    ASSERT_TRUE (result.succeeded);
    EXPECT_EQ (result.preset.getNumChildren(), 3);
    EXPECT_EQ (result.preset.getChildWithName (id::groups).getNumChildren(), 0);
}
} // namespace
