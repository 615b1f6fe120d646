/*
 * Checks how the attributes of a sample element in preset XML become playback settings, and how
 * the sound then reads its audio file. Each test builds a small preset, loads it through the
 * fixture and queries the resulting sound. Settings that need no audio are tested with load alone,
 * which leaves the sound waiting without a file. Tests that read frames or loop data write the
 * file first and then call loadAndWait, because ranges are limited by the file's length. Several
 * tests edit the ValueTree nodes afterwards and expect the same sound object to follow without a
 * reload.
 */
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"
#include "support/QSTestNames.h"

#include <cmath>

using qstest::presetWith;

namespace
{
class QSSamplerSoundTest : public qstest::SamplerFixture
{
};

// One row of the conversion table: attribute text to splice into a sample element, and the value
// the sound must then report. Integers, floats and modes are all compared as double, so one test
// body serves them all.
struct AttributeCase
{
    const char* sampleAttributes;
    // The table's generic lambdas are called with a const sound, so they can use const getters
    // alone. Their int or float results are converted to double by the std::function signature.
    std::function<double (const QSSamplerSound&)> read;
    double expected;
    const char* label;
};

// GoogleTest prints parameters through this operator. Without it, a failing row would be shown as
// raw bytes instead of its label.
std::ostream& operator<< (std::ostream& stream, const AttributeCase& c)
{
    return stream << c.label;
}

// SamplerFixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. Using TestWithParam here would bring in a second Test base.
class QSSamplerSoundAttributeTest : public qstest::SamplerFixture, public ::testing::WithParamInterface<AttributeCase>
{
};
} // namespace

// The sample has no attributes and its groups have none either, so each value read here is a
// fallback and not an inherited setting.
TEST_F (QSSamplerSoundTest, BareSampleTakesTheBuiltInDefaults)
{
    load (presetWith ("<sample/>"));
    const auto& s = sound();

    EXPECT_EQ (s.getTrigger(), QSSamplerSound::attackTrigger);
    // appliesToNote is not const, hence the cast; the sound itself belongs to the instrument as a
    // non-const object, so calling it this way is legal. Note 128 is the first value above the
    // MIDI range.
    for (int note = 0; note < 128; ++note)
        EXPECT_TRUE (const_cast<QSSamplerSound&> (s).appliesToNote (note));
    EXPECT_FALSE (const_cast<QSSamplerSound&> (s).appliesToNote (128));
    EXPECT_EQ (s.getVelocityRange().getLowest(), 0);
    EXPECT_EQ (s.getVelocityRange().getHighest(), 127);

    // The upper bound of a controller condition is exclusive, so 0 to 128 admits each controller
    // value from 0 to 127. A trigger range of -1 to -1 is what an unset controller trigger
    // reports.
    for (int cc = 0; cc < 128; ++cc)
    {
        EXPECT_EQ (s.getControllerCondition (cc).low, 0);
        EXPECT_EQ (s.getControllerCondition (cc).high, 128);
        EXPECT_EQ (s.getControllerTrigger (cc).low, -1);
        EXPECT_EQ (s.getControllerTrigger (cc).high, -1);
    }

    EXPECT_EQ (s.getRootNote(), 48);
    EXPECT_FLOAT_EQ (s.getVolume(), 1.0f);
    EXPECT_FLOAT_EQ (s.getEnvelope().release, 0.5f);
    EXPECT_FLOAT_EQ (s.getEnvelope().sustain, 1.0f);
    EXPECT_FLOAT_EQ (s.getEnvelope().attackCurve, -100.0f);
    EXPECT_EQ (s.getGlideMode(), 1);
    EXPECT_FLOAT_EQ (s.getGlideTime(), 0.0f);
    EXPECT_EQ (s.getOutputTarget (1), 1);
    EXPECT_FLOAT_EQ (s.getOutputVolume (1), 1.0f);
    // Output 1 alone has a target by default. Output 9, just past the last one in this loop,
    // answers 0 as well.
    for (int output = 2; output <= 8; ++output)
        EXPECT_EQ (s.getOutputTarget (output), 0);
    EXPECT_EQ (s.getOutputTarget (9), 0);
    EXPECT_EQ (s.getLegatoInterval(), QSSamplerSound::noLegatoInterval);
    EXPECT_EQ (s.getSilencingMode(), 2);
    EXPECT_EQ (s.getRetriggerIntervalUnit(), 1);
    EXPECT_FLOAT_EQ (s.getRetriggerInterval(), 4.0f);
    EXPECT_EQ (s.getGroupIndex(), 0);
}

// Runs once per table row. No audio file is involved, so the preset is loaded without waiting for
// file information.
TEST_P (QSSamplerSoundAttributeTest, AttributeIsConvertedAndClamped)
{
    const auto& c = GetParam();
    // The leading juce::String makes the whole expression a String concatenation; two plain
    // character pointers could not be added.
    load (presetWith (juce::String ("<sample ") + c.sampleAttributes + "/>"));
    // The tolerance is needed because decibel results in the table are rounded to six decimals.
    // For instance, -6dB is a gain of 10^(-6/20), about 0.501187.
    EXPECT_NEAR (c.read (sound()), c.expected, 1.0e-5) << c.sampleAttributes;
}

// A release decay in decibels becomes the share lost, whatever its sign: 3dB and -3dB both give 1
// - 10^(-3/20) = 0.292054. Pan is divided by 100 and then limited, so 250 gives 1. A controller's
// upper bound is the attribute plus one, but not below the lower bound: 64 with 10 gives max(64,
// 11) = 64, an empty range. onLoCC without onHiCC leaves the trigger unset. For loCC200,
// controller 127 is read to show that the number is not clamped onto the last controller. The
// outputAux row adds target 2 and volume 0.25.
INSTANTIATE_TEST_SUITE_P (
    Table, QSSamplerSoundAttributeTest,
    ::testing::Values (
        AttributeCase { "seqLength=\"150\"", [] (auto& s) { return s.getSeqLength(); }, 99, "seqLength150" },
        AttributeCase { "seqLength=\"-3\"", [] (auto& s) { return s.getSeqLength(); }, 0, "seqLengthNegative" },
        AttributeCase { "seqMode=\"round_robin\"", [] (auto& s) { return s.getSeqMode(); }, 1, "roundRobin" },
        AttributeCase { "seqMode=\"Random\"", [] (auto& s) { return s.getSeqMode(); }, 0, "seqModeCase" },
        AttributeCase { "pan=\"250\"", [] (auto& s) { return s.getPan(); }, 1.0, "pan250" },
        AttributeCase { "pan=\"-50\"", [] (auto& s) { return s.getPan(); }, -0.5, "panMinus50" },
        AttributeCase { "glideTime=\"12\"", [] (auto& s) { return s.getGlideTime(); }, 10, "glideTime12" },
        AttributeCase { "glideMode=\"always\"", [] (auto& s) { return s.getGlideMode(); }, 2, "glideAlways" },
        AttributeCase { "releaseTriggerDecay=\"3dB\"", [] (auto& s) { return s.getReleaseTriggerDecay(); }, 0.292054,
                        "decay3dB" },
        AttributeCase { "releaseTriggerDecay=\"-3dB\"", [] (auto& s) { return s.getReleaseTriggerDecay(); }, 0.292054,
                        "decayMinus3dB" },
        AttributeCase { "releaseTriggerDecay=\"-0.2\"", [] (auto& s) { return s.getReleaseTriggerDecay(); }, 0.2, "decayNumber" },
        AttributeCase { "releaseTriggerDecay=\"-120dB\"", [] (auto& s) { return s.getReleaseTriggerDecay(); }, 1.0,
                        "decayMinus120dB" },
        AttributeCase { "rootNote=\"C3\"", [] (auto& s) { return s.getRootNote(); }, 60, "rootC3" },
        AttributeCase { "rootNote=\"60\"", [] (auto& s) { return s.getRootNote(); }, 60, "root60" },
        AttributeCase { "rootNote=\"Db3\"", [] (auto& s) { return s.getRootNote(); }, -1, "rootDb3" },
        AttributeCase { "loVel=\"100\" hiVel=\"50\"", [] (auto& s) { return s.getVelocityRange().getHighest(); }, 100,
                        "hiVelBelowLoVel" },
        AttributeCase { "volume=\"-6dB\"", [] (auto& s) { return s.getVolume(); }, 0.501187, "volumeDecibels" },
        AttributeCase { "volume=\"20\"", [] (auto& s) { return s.getVolume(); }, 16, "volumeClamped" },
        AttributeCase { "sustain=\"1.5\"", [] (auto& s) { return s.getEnvelope().sustain; }, 1, "sustainClamped" },
        AttributeCase { "trigger=\"Release\"", [] (auto& s) { return s.getTrigger(); }, 1, "triggerCase" },
        AttributeCase { "trigger=\"legato\"", [] (auto& s) { return s.getTrigger(); }, 5, "triggerLegato" },
        AttributeCase { "silencingDecay=\"-1\"", [] (auto& s) { return s.getSilencingDecay(); }, 0, "silencingDecayNegative" },
        AttributeCase { "delay=\"-2\" delayUnit=\"samples\"", [] (auto& s) { return s.getDelay() + s.getDelayUnit(); }, 2,
                        "delay" },
        AttributeCase { "output3Target=\"BUS_4\"", [] (auto& s) { return s.getOutputTarget (3); }, 21, "outputBus" },
        AttributeCase { "output2Target=\"AUX_STEREO_OUTPUT_1\" output2Volume=\"0.25\"",
                        [] (auto& s) { return s.getOutputTarget (2) + s.getOutputVolume (2); }, 2.25, "outputAux" },
        AttributeCase { "hiCC7=\"127\"", [] (auto& s) { return s.getControllerCondition (7).high; }, 128, "hiCCAlone" },
        AttributeCase { "loCC7=\"64\" hiCC7=\"10\"", [] (auto& s) { return s.getControllerCondition (7).high; }, 64,
                        "hiCCBelowLoCC" },
        AttributeCase { "onLoCC64=\"64\"", [] (auto& s) { return s.getControllerTrigger (64).low; }, -1, "onLoCCAlone" },
        AttributeCase { "onLoCC64=\"64\" onHiCC64=\"127\"", [] (auto& s) { return s.getControllerTrigger (64).high; }, 128,
                        "onCCRange" },
        AttributeCase { "loCC200=\"5\"", [] (auto& s) { return s.getControllerCondition (127).low; }, 0,
                        "controllerOutOfRange" }),
    qstest::PrintedCaseName());

// The first sample's end lies below its start, which must give an empty range and not a swapped
// one. The second mixes a note name with a number: C3 is 60, and both ends of 60 to 62 are
// included.
TEST_F (QSSamplerSoundTest, NoteRangeBelowItsStartAnswersNoNote)
{
    load (presetWith ("<sample loNote=\"60\" hiNote=\"59\"/><sample loNote=\"C3\" hiNote=\"62\"/>"));

    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (sound (0, 0).appliesToNote (note));

    EXPECT_FALSE (sound (0, 1).appliesToNote (59));
    EXPECT_TRUE (sound (0, 1).appliesToNote (60));
    EXPECT_TRUE (sound (0, 1).appliesToNote (62));
    EXPECT_FALSE (sound (0, 1).appliesToNote (63));
    // The key map belongs to the instrument and covers both samples. Key 61 is mapped by the
    // second one, while 63 is outside both ranges.
    EXPECT_TRUE (instrument.isKeyMapped (61));
    EXPECT_FALSE (instrument.isKeyMapped (63));
}

// A setting is looked up on the sample, then its group, then the groups element, and the nearest
// one wins. The preset gives each level something to override: trigger on a sample, attack on a
// group, and defaults on the outermost element.
TEST_F (QSSamplerSoundTest, AttributesInheritFromGroupThenGroupsAndFollowLiveChanges)
{
    load ("<QuorelSampler><groups trigger=\"attack\" attack=\"0.25\" loCC1=\"10\">"
          "<group attack=\"0.5\" volume=\"0.5\"><sample trigger=\"release\"/><sample/></group>"
          "<group><sample/></group></groups></QuorelSampler>");

    EXPECT_EQ (sound (0, 0).getTrigger(), QSSamplerSound::releaseTrigger);
    EXPECT_EQ (sound (0, 1).getTrigger(), QSSamplerSound::attackTrigger);
    // The group's 0.5 hides the outer 0.25 here; the second group sets no attack, so the outer
    // value reaches its sample.
    EXPECT_FLOAT_EQ (sound (0, 1).getEnvelope().attack, 0.5f);
    EXPECT_FLOAT_EQ (sound (1, 0).getEnvelope().attack, 0.25f);
    EXPECT_EQ (sound (1, 0).getControllerCondition (1).low, 10);

    // volume is never inherited.
    EXPECT_FLOAT_EQ (sound (0, 1).getVolume(), 1.0f);

    // The change is made on the outermost node and must reach sounds two levels below. The nullptr
    // is the undo manager, so these edits are not recorded for undo.
    groupsNode().setProperty (QSIdentifiers::trigger, "release", nullptr);
    EXPECT_EQ (sound (0, 1).getTrigger(), QSSamplerSound::releaseTrigger);
    EXPECT_EQ (sound (1, 0).getTrigger(), QSSamplerSound::releaseTrigger);

    // Removing the nearer value uncovers the outer one, so attack goes back to 0.25 and not to a
    // built-in default.
    groupNode (0).removeProperty (QSIdentifiers::attack, nullptr);
    EXPECT_FLOAT_EQ (sound (0, 1).getEnvelope().attack, 0.25f);

    // The exclusive bound turns 20 into 21. The other group's sample keeps 128, which shows that
    // the edit stays within its own group.
    groupNode (1).setProperty (QSIdentifiers::hiCC[1], 20, nullptr);
    EXPECT_EQ (sound (1, 0).getControllerCondition (1).high, 21);
    EXPECT_EQ (sound (0, 0).getControllerCondition (1).high, 128);
}

// Unlike single values, where the nearest level wins, token lists from the three levels are added
// together. Here groups has "top", group has "g" and the sample has the rest.
TEST_F (QSSamplerSoundTest, TokenListsAreJoinedOverTheLevelsAndRebuiltWhenChanged)
{
    load (presetWith ("<sample tags=\"a,b,\" previousNotes=\"C3\"/>", "tags=\"g\"", "tags=\"top\""));

    // Resolves tag indices to names and joins them in order, so one string comparison checks
    // content, order and empty entries at once.
    auto names = [this] (const std::vector<int>& indices)
    {
        juce::StringArray result;
        for (auto index : indices)
            result.add (instrument.getTag (index)->getName());
        return result.joinIntoString ("|");
    };

    // The order runs from the outermost level inwards. The comma at the end of "a,b," yields an
    // empty token that is kept, which is why the joined string ends in a separator.
    EXPECT_EQ (names (sound().getTagIndices()), "top|g|a|b|");

    // Copying a ValueTree copies a handle to the same node, so this temporary edits the sound's
    // own data. The sample's tokens are replaced while those of the outer levels stay, and the
    // leading space remains part of the tag's name.
    juce::ValueTree (sound().getSampleNode()).setProperty (QSIdentifiers::tags, " a", nullptr);
    EXPECT_EQ (names (sound().getTagIndices()), "top|g| a");

    EXPECT_TRUE (sound().isPreviousNote (60));
    // The list is rebuilt and not extended: 60, read from C3, must be gone once the attribute says
    // 62.
    juce::ValueTree (sound().getSampleNode()).setProperty (QSIdentifiers::previousNotes, "62", nullptr);
    EXPECT_FALSE (sound().isPreviousNote (60));
    EXPECT_TRUE (sound().isPreviousNote (62));
}

//==============================================================================
TEST_F (QSSamplerSoundTest, WavLoopFromMetadataIsPublishedAndUsed)
{
    // The file has to exist before the preset is loaded. It is one second long in stereo and
    // carries a loop from 1000 to 5000 in its metadata.
    writeSample ("loop.wav", 44100, 2, 44100, qstest::makeWavLoopMetadata (1000, 5000));
    loadAndWait (presetWith ("<sample path=\"loop.wav\"/>"));

    // What the file reports is written onto the sample's node under separate properties. The
    // preset sets no loop itself, so the sound takes both loop points from there and also switches
    // looping on.
    const auto node = sound().getSampleNode();
    EXPECT_EQ ((int) node[QSIdentifiers::_fileLength], 44100);
    EXPECT_EQ ((int) node[QSIdentifiers::_fileSampleRate], 44100);
    EXPECT_EQ ((int) node[QSIdentifiers::_fileLoopStart], 1000);
    EXPECT_EQ ((int) node[QSIdentifiers::_fileLoopEnd], 5000);
    EXPECT_EQ (sound().getLoopStart(), 1000);
    EXPECT_EQ (sound().getLoopEnd(), 5000);
    EXPECT_TRUE (sound().isLoopEnabled());
    EXPECT_EQ (sound().getFileName(), "loop.wav");
    // Once its file is readable, the fixture moves the sound from the waiting list to the sampler.
    EXPECT_EQ (sampler.getNumSounds(), 1);
}

// An AIFF marker sits between frames, so the end marker 5001 means that frame 5000 is the last one
// looped. The start marker 1000 already names the first looped frame and stays as it is.
TEST_F (QSSamplerSoundTest, AiffLoopMarkersBecomeFramePositions)
{
    writeSample ("loop.aif", 44100, 1, 20000, qstest::makeAiffLoopMetadata (1000, 5001));
    loadAndWait (presetWith ("<sample path=\"loop.aif\"/>"));

    EXPECT_EQ ((int) sound().getSampleNode()[QSIdentifiers::_fileLoopEnd], 5000);
    EXPECT_EQ (sound().getLoopStart(), 1000);
    EXPECT_EQ (sound().getLoopEnd(), 5000);
    EXPECT_TRUE (sound().isLoopEnabled());
}

// With looping switched on but no loop points in either the preset or the file, the loop spans the
// play range. For 44100 frames that is 0 to 44099, as the end is inclusive.
TEST_F (QSSamplerSoundTest, LoopWithoutMetadataCoversThePlayRange)
{
    writeSample ("plain.wav", 44100, 1, 44100);
    loadAndWait (presetWith ("<sample path=\"plain.wav\" loopEnabled=\"1\"/>"));

    EXPECT_EQ (sound().getLoopStart(), 0);
    EXPECT_EQ (sound().getLoopEnd(), 44099);
    // A missing property and one holding zero both count as no loop end from the file.
    EXPECT_FALSE (sound().getSampleNode().hasProperty (QSIdentifiers::_fileLoopEnd)
                  && (int) sound().getSampleNode()[QSIdentifiers::_fileLoopEnd] != 0);
}

// The sound limits its loop values for playback but leaves the typed ones in the tree. An edit
// that is out of range for a moment therefore takes full effect as soon as the values around it
// allow, in whichever order they arrive.
TEST_F (QSSamplerSoundTest, LoopEditsEndAtTheTreesLoopWhateverOrderTheyCameIn)
{
    writeSample ("edited.wav", 44100, 1, 20000);
    loadAndWait (presetWith ("<sample path=\"edited.wav\" loopStart=\"2000\" loopEnd=\"2999\" loopEnabled=\"1\"/>"));
    juce::ValueTree node (sound().getSampleNode());

    // The start typed first is past the end for a moment, and plays limited to it meanwhile.
    node.setProperty (QSIdentifiers::loopStart, 4250, nullptr);
    // The tree says 4250, but the loop still ends at 2999, so the smaller value is used. Moving
    // the end to 4749 brings the typed 4250 back.
    EXPECT_EQ (sound().getLoopStart(), 2999);
    node.setProperty (QSIdentifiers::loopEnd, 4749, nullptr);
    EXPECT_EQ (sound().getLoopStart(), 4250);
    EXPECT_EQ (sound().getLoopEnd(), 4749);

    // A crossfade longer than the frames before the loop is limited only while that lasts.
    node.setProperty (QSIdentifiers::loopStart, 50, nullptr);
    node.setProperty (QSIdentifiers::loopCrossfade, 300, nullptr);
    // The crossfade mixes in frames from before the loop start. With the start at 50 there are 50
    // such frames, so 300 is cut to 50.
    EXPECT_EQ (sound().getLoopCrossfade(), 50);
    node.setProperty (QSIdentifiers::loopStart, 4250, nullptr);
    EXPECT_EQ (sound().getLoopCrossfade(), 300);

    // An end before the loop cuts it short until the end moves back.
    node.setProperty (QSIdentifiers::end, 4500, nullptr);
    // The loop end of 4749 may not exceed the play end, so 4500 applies for now. Had the limit
    // been written to the tree, the later checks for 4749 would fail.
    EXPECT_EQ (sound().getLoopEnd(), 4500);
    node.setProperty (QSIdentifiers::end, 19999, nullptr);
    EXPECT_EQ (sound().getLoopStart(), 4250);
    EXPECT_EQ (sound().getLoopEnd(), 4749);
}

// One row of sample attributes with the play range and loop expected from them. The file has 44100
// frames, so 44099 is the highest position.
struct ClampCase
{
    const char* attributes;
    int start, end, loopStart, loopEnd, loopCrossfade;

    // GoogleTest finds this function by argument lookup and uses it to print the parameter, here
    // as the attribute text itself.
    friend void PrintTo (const ClampCase& c, std::ostream* os) { *os << c.attributes; }
};

class QSSamplerSoundClampTest : public qstest::SamplerFixture, public ::testing::WithParamInterface<ClampCase>
{
};

// All five values are checked for each row, since limiting one of them can move another.
TEST_P (QSSamplerSoundClampTest, PlayRangeAndLoopStayInsideTheFile)
{
    const auto& c = GetParam();
    writeSample ("clamp.wav", 44100, 1, 44100);
    loadAndWait (presetWith (juce::String ("<sample path=\"clamp.wav\" ") + c.attributes + "/>"));

    EXPECT_EQ (sound().getStart(), c.start);
    EXPECT_EQ (sound().getEnd(), c.end);
    EXPECT_EQ (sound().getLoopStart(), c.loopStart);
    EXPECT_EQ (sound().getLoopEnd(), c.loopEnd);
    EXPECT_EQ (sound().getLoopCrossfade(), c.loopCrossfade);
}

// An end that is negative or past the file becomes the last frame, and a start past the file does
// too. A play end of 500 pulls a loop end of 2000 down with it. A loop start of 3000 behind an end
// of 2000 is set to 2000. A crossfade of 800 shrinks to the 500 frames before the loop. No row
// enables looping, so rows without loop points report 0 to 0 and not the whole play range.
INSTANTIATE_TEST_SUITE_P (
    Table, QSSamplerSoundClampTest,
    ::testing::Values (ClampCase { "end=\"1000000\"", 0, 44099, 0, 0, 0 }, ClampCase { "end=\"-1\"", 0, 44099, 0, 0, 0 },
                       ClampCase { "end=\"500\" loopEnd=\"2000\"", 0, 500, 0, 500, 0 },
                       ClampCase { "loopStart=\"3000\" loopEnd=\"2000\"", 0, 44099, 2000, 2000, 0 },
                       ClampCase { "loopStart=\"500\" loopEnd=\"2000\" loopCrossfade=\"800\"", 0, 44099, 500, 2000, 500 },
                       ClampCase { "start=\"50000\"", 44099, 44099, 0, 0, 0 }),
    qstest::PrintedCaseName());

// Towards the loop end the signal fades over to the frames leading up to the loop start, so the
// jump back continues from matching material. The loop has 1000 frames, so each fading frame is
// paired with the one 1000 earlier.
TEST_F (QSSamplerSoundTest, EqualPowerCrossfadeBlendsTheLoopTailIntoThePreLoopFrames)
{
    writeSample ("fade.wav", 44100, 2, 4000);
    loadAndWait (presetWith ("<sample path=\"fade.wav\" loopStart=\"1000\" loopEnd=\"1999\" loopCrossfade=\"100\"/>"));

    juce::AudioBuffer<float> out (2, 101);
    out.clear();
    // Reads 100 frames from 1900 with crossfading on. These are exactly the fade's frames, 1900 to
    // 1999, and the first of them is still the unmixed original.
    sound().readRange (out, 100, 1900, 0, true);

    EXPECT_NEAR (out.getSample (0, 0), qstest::rampValue (1900, 0), 1.0e-6);
    EXPECT_NEAR (out.getSample (1, 0), qstest::rampValue (1900, 1), 1.0e-6);
    // Halfway through an equal-power fade both gains are the square root of one half, about
    // 0.7071. Offset 50 is frame 1950, paired with 950.
    const auto expected = 0.70710678f * (qstest::rampValue (1950, 0) + qstest::rampValue (950, 0));
    EXPECT_NEAR (out.getSample (0, 50), expected, 1.0e-4);

    juce::AudioBuffer<float> looped (2, 4);
    // The first of the two frames is the loop's last one, the second already lies at the loop
    // start. The return value is the position to continue from, here 1001.
    const auto next = sound().readLooped (looped, 2, 1999);
    EXPECT_EQ (next, 1001);
    EXPECT_NEAR (looped.getSample (0, 1), qstest::rampValue (1000, 0), 1.0e-6);
}

// Checks the jump by itself, without a crossfade. The inclusive end means frame 1999 is still
// played before frame 1000 follows.
TEST_F (QSSamplerSoundTest, LoopedReadJumpsFromTheLoopEndToTheLoopStart)
{
    writeSample ("jump.wav", 44100, 1, 4000);
    loadAndWait (presetWith ("<sample path=\"jump.wav\" loopStart=\"1000\" loopEnd=\"1999\"/>"));

    juce::AudioBuffer<float> out (2, 10);
    // Five frames remain from 1995 to 1999, so the other five come from 1000 to 1004 and the next
    // read starts at 1005.
    EXPECT_EQ (sound().readLooped (out, 10, 1995), 1005);

    const int expectedFrames[] = { 1995, 1996, 1997, 1998, 1999, 1000, 1001, 1002, 1003, 1004 };
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (out.getSample (0, i), qstest::rampValue (expectedFrames[i], 0), 1.0e-6) << i;

    // The position is far beyond the 4000 frames of the file, yet a looping sound does not run
    // out.
    EXPECT_TRUE (sound().hasMoreFrames (100000));
}

// A preload holds the opening frames in memory so that a note can begin before streaming takes
// over. The long file's loop ends inside the preload, so it gets a second, looped buffer; the
// short file has no loop and fewer frames than requested.
TEST_F (QSSamplerSoundTest, PreloadsHoldTheFirstFramesAndRunThroughAnEarlyLoop)
{
    writeSample ("long.wav", 44100, 1, 441000, qstest::makeWavLoopMetadata (10000, 20000));
    writeSample ("short.wav", 44100, 1, 30000);
    loadAndWait (presetWith ("<sample path=\"long.wav\"/><sample path=\"short.wav\" start=\"1000\"/>"));

    auto& looped = sound (0, 0);
    looped.setPreloadSize (44000);
    EXPECT_EQ (looped.getPlainPreloadFrames(), 44000);
    EXPECT_TRUE (looped.isUsingLoopedPreload());
    // Streaming must continue where the looped buffer stops, which is inside the loop. The exact
    // frame is left open.
    EXPECT_GE (looped.getStreamResumePosition(), 10000);
    EXPECT_LE (looped.getStreamResumePosition(), 20000);

    // Frames past the loop end continue at the loop start.
    const auto preload = looped.getPreload();
    EXPECT_EQ (preload->looped.getNumSamples(), 44000);
    // Frames 0 to 20000 fill the first 20001 places, so index 20001 holds the loop start, frame
    // 10000.
    EXPECT_NEAR (preload->looped.getSample (0, 20001), qstest::rampValue (10000, 0), 1.0e-6);

    auto& plain = sound (0, 1);
    plain.setPreloadSize (44000);
    // The file has 30000 frames and playback starts at 1000, which leaves 29000 of the 44000
    // requested. Index 0 of the buffer is the start frame and not the file's first frame.
    EXPECT_EQ (plain.getPlainPreloadFrames(), 29000);
    EXPECT_FALSE (plain.isUsingLoopedPreload());
    EXPECT_NEAR (plain.getPreload()->plain.getSample (0, 0), qstest::rampValue (1000, 0), 1.0e-6);

    // With nothing preloaded, streaming has to begin at the start position itself.
    plain.setPreloadSize (0);
    EXPECT_EQ (plain.getPlainPreloadFrames(), 0);
    EXPECT_EQ (plain.getStreamResumePosition(), 1000);
}

// Waiting for file information would be pointless here, so the two loading steps are called
// directly. The sound stays in the instrument's waiting list, which the fixture empties of
// readable sounds alone.
TEST_F (QSSamplerSoundTest, MissingFileStaysSilentAndWaiting)
{
    load (presetWith ("<sample path=\"nowhere.wav\" end=\"10\"/>"));
    loadWaitingSounds();

    EXPECT_FALSE (sound().isFileLoaded());
    EXPECT_EQ (instrument.getAllSounds().size(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 0);

    // Asking for a preload without a file must leave none behind, and reading must return without
    // throwing.
    sound().setPreloadSize (44000);
    EXPECT_EQ (sound().getPreload(), nullptr);
    EXPECT_FALSE (sound().hasMoreFrames (0));

    juce::AudioBuffer<float> out (2, 16);
    out.clear();
    EXPECT_NO_THROW (sound().readLooped (out, 16, 0));
}

// With no frames, the last playable position is length minus one, so -1. Code that counts frames
// from the start to the end has to arrive at zero.
TEST_F (QSSamplerSoundTest, ZeroLengthFileGivesAnEmptyPlayRange)
{
    writeSample ("empty.wav", 44100, 1, 0);
    loadAndWait (presetWith ("<sample path=\"empty.wav\" loopEnabled=\"0\"/>"));

    // Whether a file without frames counts as loaded is left open; the checks apply when it does.
    if (sound().isFileLoaded())
    {
        EXPECT_EQ (sound().getEnd(), -1);
        EXPECT_NO_THROW (sound().setPreloadSize (44000));
        EXPECT_EQ (sound().getPlainPreloadFrames(), 0);
        EXPECT_FALSE (sound().hasMoreFrames (0));
    }
}

// The preset names the file with a backslash. The sound must find it in the sample folder and then
// store the path with a forward slash in its node.
TEST_F (QSSamplerSoundTest, SampleFoundInTheSampleFolderGetsItsPathRepaired)
{
    // The subfolder is created before the file is written into it.
    folder.getChildFile ("Sub").createDirectory();
    writeSample ("Sub/kick.wav", 44100, 1, 100);
    loadAndWait (presetWith ("<sample path=\"Sub\\kick.wav\"/>"));

    ASSERT_TRUE (sound().isFileLoaded());
    EXPECT_EQ (sound().getSampleNode()[QSIdentifiers::path].toString(), "Sub/kick.wav");
    EXPECT_EQ (sound().getFileName(), "kick.wav");
}

// Global tuning, group tuning and own tuning are added, while volumes are multiplied. Modulation
// changes each contribution first and the combination comes afterwards. The second group holds an
// oscillator, to show that it follows the same scheme as a sample.
TEST_F (QSSamplerSoundTest, TuningAddsGroupAndGlobalTuningChangedByTheirModulations)
{
    load ("<QuorelSampler><groups globalTuning=\"1\"><group groupTuning=\"2\"><sample tuning=\"0.5\"/></group>"
          "<group><oscillator tuning=\"0.25\" volume=\"0.5\"/></group></groups></QuorelSampler>");
    groupNode (1).setProperty (QSIdentifiers::volume, "0.5", nullptr);
    groupNode (1).setProperty (QSIdentifiers::modVolume, "2", nullptr);

    QSModulationData data (1, 8);
    // No entries exist yet, so this is the plain sum 1 + 2 + 0.5.
    EXPECT_FLOAT_EQ (sound().getTuning (data.getStep (0)), 3.5f);

    // Builds one modulation entry. The group index decides which group it affects; the
    // instrument-level entry below passes -1, as it belongs to no group.
    const auto entry = [] (int level, int parameter, int groupIndex, int mode, double value)
    {
        QSModulationEntry e;
        e.type = QSBindingType::amp;
        e.level = level;
        e.parameter = parameter;
        e.groupIndex = groupIndex;
        e.mode = mode;
        e.value = value;
        return e;
    };

    data.addEntry (0, entry (QSBindingLevel::group, QSBindingParameter::GROUP_TUNING, 0, QSModulationEntry::set, 5.0));
    data.addEntry (0, entry (QSBindingLevel::group, QSBindingParameter::GROUP_TUNING, 1, QSModulationEntry::add, 7.0));
    data.addEntry (0,
                   entry (QSBindingLevel::instrument, QSBindingParameter::GLOBAL_TUNING, -1, QSModulationEntry::multiply, 3.0));
    data.addEntry (0, entry (QSBindingLevel::group, QSBindingParameter::AMP_VOLUME, 1, QSModulationEntry::multiply, 0.5));

    // The set entry replaces the group's 2 with 5, and the global 1 is multiplied by 3. The entry
    // that adds 7 is for the other group and must not show up here.
    EXPECT_FLOAT_EQ (sound().getTuning (data.getStep (0)), 5.0f + 3.0f + 0.5f);

    const auto& oscillator = *group (1).getOscillators()[0];
    // This group has no tuning of its own, so adding 7 gives 7; the tripled global tuning and the
    // oscillator's 0.25 follow.
    EXPECT_FLOAT_EQ (oscillator.getModulatedTuning (data.getStep (0)), 7.0f + 3.0f + 0.25f);
    // The factors are the volumes 0.5 of group and oscillator, the group's modVolume 2 and the
    // modulation's 0.5, giving 0.25.
    EXPECT_FLOAT_EQ (oscillator.getModulatedVolume (data.getStep (0)), 0.5f * 2.0f * 0.5f * 0.5f);
}
