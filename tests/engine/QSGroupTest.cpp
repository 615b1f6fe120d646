/*
 * Checks that the groups of a preset and the model objects made from them stay in step. Presets
 * are loaded from text, then the value tree is edited, and the tests look at the group's lists,
 * the instrument's tags, the file cache and the sampler. A sample waits in the instrument's
 * getAllSounds until its file is loaded; then it leaves that list and counts in the sampler's
 * getNumSounds. Tests that need it there write a file and call loadAndWait.
 */
#include "QSSamplerTestSupport.h"

#include "core/QSIdentifiers.h"
#include "model/QSGroup.h"
#include "support/QSTestNames.h"

using qstest::presetWith;

namespace
{
class QSGroupTest : public qstest::SamplerFixture
{
};

struct MixCase
{
    const char* attributes;
    float volume, groupPan, groupTuning;

    // googletest finds this by its name, so a failed case shows its attributes instead of raw
    // bytes.
    friend void PrintTo (const MixCase& c, std::ostream* os) { *os << c.attributes; }
};

class QSGroupMixTest : public qstest::SamplerFixture, public ::testing::WithParamInterface<MixCase>
{
};

// Names run from t0 to count - 1, so a count of 130 ends at t129.
juce::String numberedTags (int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add ("t" + juce::String (i));
    return names.joinIntoString (",");
}
} // namespace

TEST_P (QSGroupMixTest, MixValuesAreConvertedAndClamped)
{
    const auto& c = GetParam();
    load (presetWith ("", c.attributes));
    EXPECT_NEAR (group().getVolume(), c.volume, 1.0e-3);
    EXPECT_NEAR (group().getGroupPan(), c.groupPan, 1.0e-6);
    EXPECT_NEAR (group().getGroupTuning(), c.groupTuning, 1.0e-6);
}

// Volume is a gain or a dB text and stops at 16; -6 dB is 10^(-6/20), about 0.501. Pan is in
// percent, so -50 is -0.5 and 150 stops at 1. Tuning stops at 36. With no attribute the values are
// 1, 0 and 0.
INSTANTIATE_TEST_SUITE_P (Table, QSGroupMixTest,
                          ::testing::Values (MixCase { "volume=\"-6dB\"", 0.501f, 0, 0 },
                                             MixCase { "volume=\"0.5\"", 0.5f, 0, 0 }, MixCase { "volume=\"20\"", 16, 0, 0 },
                                             MixCase { "volume=\"-100dB\"", 0, 0, 0 }, MixCase { "", 1, 0, 0 },
                                             MixCase { "groupPan=\"150\"", 1, 1, 0 }, MixCase { "groupPan=\"-50\"", 1, -0.5f, 0 },
                                             MixCase { "groupTuning=\"48\"", 1, 0, 36 },
                                             MixCase { "groupTuning=\"-7.5\"", 1, 0, -7.5f }),
                          qstest::PrintedCaseName());

TEST_F (QSGroupTest, GroupWithoutEffectsGainsAnEmptyEffectsElement)
{
    load (presetWith ("<sample/>"));
    EXPECT_TRUE (groupNode().getChildWithName (QSIdentifiers::effects).isValid());
    EXPECT_EQ (group().getEffectsNode(), groupNode().getChildWithName (QSIdentifiers::effects));
    EXPECT_TRUE (group().getEffects().isEmpty());
    // The element is added to the tree itself, so the written XML has it too.
    EXPECT_TRUE (groupNode().createXml()->toString().contains ("<effects/>"));
}

TEST_F (QSGroupTest, SoundsAndEffectSettingsAreMadeInOrder)
{
    load (presetWith ("<sample loNote=\"1\"/><oscillator/><effects><effect type=\"reverb\"/><other/></effects>"
                      "<sample loNote=\"2\"/>"));

    // Samples are numbered among themselves: the oscillator and effects between them don't count,
    // so the one with loNote 2 is at index 1. The unknown child of effects gives no settings, and
    // getAllSounds holds just the samples.
    ASSERT_EQ (group().getSamples().size(), 2);
    EXPECT_TRUE (group().getSamples()[1]->appliesToNote (2));
    EXPECT_FALSE (group().getSamples()[1]->appliesToNote (1));
    EXPECT_EQ (group().getOscillators().size(), 1);
    EXPECT_EQ (group().getEffects().size(), 1);
    EXPECT_EQ (instrument.getAllSounds().size(), 2);
}

TEST_F (QSGroupTest, TagsKeepTheFirst128AndAreRebuiltWhenChanged)
{
    load (presetWith ("", "tags=\"" + numberedTags (130) + "\""));
    // t0 to t127 are the 128 that stay. The two beyond aren't registered in the instrument either,
    // hence the negative index.
    EXPECT_EQ (group().getTagCount(), 128);
    EXPECT_GE (instrument.findTagIndex ("t127"), 0);
    EXPECT_LT (instrument.findTagIndex ("t128"), 0);
    EXPECT_LT (instrument.findTagIndex ("t129"), 0);

    // A changed attribute replaces the whole list, so none of the 128 tags remain on the group.
    groupNode().setProperty (QSIdentifiers::tags, "x,y", nullptr);
    ASSERT_EQ (group().getTagCount(), 2);
    EXPECT_EQ (instrument.getTag (group().getTagIndices()[0])->getName(), "x");
    EXPECT_EQ (instrument.getTag (group().getTagIndices()[1])->getName(), "y");

    groupNode().setProperty (QSIdentifiers::tags, "", nullptr);
    EXPECT_EQ (group().getTagCount(), 0);
}

TEST_F (QSGroupTest, EmptyTagsTextCreatesNoTag)
{
    load (presetWith ("", "tags=\"\""));
    EXPECT_EQ (group().getTagCount(), 0);
    // An empty text must not be split into one tag with an empty name.
    EXPECT_EQ (instrument.getNumTags(), 0);
}

TEST_F (QSGroupTest, AddedSampleIsInsertedInPlaceAndLoadedIntoTheSampler)
{
    writeSample ("a.wav", 44100, 1, 1000);
    loadAndWait (presetWith ("<sample path=\"a.wav\" loNote=\"1\"/><sample path=\"a.wav\" loNote=\"3\"/>"));
    ASSERT_EQ (sampler.getNumSounds(), 2);

    juce::ValueTree added (QSIdentifiers::sample);
    added.setProperty (QSIdentifiers::path, "a.wav", nullptr);
    added.setProperty (QSIdentifiers::loNote, 2, nullptr);
    // Child index 1 lies between the two samples, and the model's list must take the new one at
    // the same place. No wait follows, so the sound has to be in the sampler when addChild
    // returns.
    groupNode().addChild (added, 1, nullptr);

    EXPECT_EQ (sampleLoads, 1);
    ASSERT_EQ (group().getSamples().size(), 3);
    EXPECT_TRUE (group().getSamples()[1]->appliesToNote (2));
    EXPECT_FALSE (group().getSamples()[1]->appliesToNote (1));
    EXPECT_EQ (sampler.getNumSounds(), 3);
    EXPECT_EQ (instrument.getAllSounds().size(), 0);

    // An oscillator has no file, so the count of loads stays at 1.
    groupNode().appendChild (juce::ValueTree (QSIdentifiers::oscillator), nullptr);
    EXPECT_EQ (sampleLoads, 1);
    EXPECT_EQ (group().getOscillators().size(), 1);
}

TEST_F (QSGroupTest, RemovingSamplesDropsTheFileWithItsLastUser)
{
    writeSample ("shared.wav", 44100, 1, 1000);
    loadAndWait ("<QuorelSampler><groups><group><sample path=\"shared.wav\"/></group>"
                 "<group><sample path=\"shared.wav\"/></group></groups></QuorelSampler>");
    ASSERT_EQ (cache.getNumFiles(), 1);
    ASSERT_EQ (sampler.getNumSounds(), 2);

    // Two sounds share one cached file. The first removal takes just its own sound; the file goes
    // with the second.
    groupNode (0).removeChild (groupNode (0).getChildWithName (QSIdentifiers::sample), nullptr);
    EXPECT_EQ (cache.getNumFiles(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 1);
    EXPECT_TRUE (group (0).getSamples().isEmpty());

    groupNode (1).removeChild (groupNode (1).getChildWithName (QSIdentifiers::sample), nullptr);
    EXPECT_EQ (cache.getNumFiles(), 0);
    EXPECT_EQ (sampler.getNumSounds(), 0);
}

TEST_F (QSGroupTest, RemovingAMiddleGroupKeepsTheOthersSoundsInOrderAndUndoBringsItsSoundsBackOnce)
{
    // The sounds of a group leave the sampler in one pass; the ones that stay keep their order.
    writeSample ("g.wav", 44100, 1, 1000);
    loadAndWait ("<QuorelSampler><groups>"
                 "<group><sample path=\"g.wav\" loNote=\"1\" hiNote=\"1\"/><sample path=\"g.wav\" loNote=\"2\" hiNote=\"2\"/></group>"
                 "<group><sample path=\"g.wav\" loNote=\"3\" hiNote=\"3\"/><sample path=\"g.wav\" loNote=\"4\" hiNote=\"4\"/></group>"
                 "<group><sample path=\"g.wav\" loNote=\"5\" hiNote=\"5\"/><sample path=\"g.wav\" loNote=\"6\" hiNote=\"6\"/></group>"
                 "</groups></QuorelSampler>");
    ASSERT_EQ (sampler.getNumSounds(), 6);

    // Lists the notes in the sampler's sound order. Each sample covers one note, so the result
    // shows which sounds are there and in what order, and a sound added twice shows as a repeated
    // note.
    const auto notesInSampler = [this]
    {
        juce::Array<int> notes;

        for (int i = 0; i < sampler.getNumSounds(); ++i)
            for (int note = 1; note <= 6; ++note)
                if (sampler.getSound (i)->appliesToNote (note))
                    notes.add (note);

        return notes;
    };

    juce::UndoManager undo;
    groupsNode().removeChild (1, &undo);
    EXPECT_EQ (notesInSampler(), juce::Array<int> ({ 1, 2, 5, 6 }));

    undo.undo();
    // The two samples that the undo brings back have to be loaded again. Their place in the
    // sampler may differ from before, so the notes are sorted before the comparison.
    loadWaitingSounds();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return sampler.getNumSounds() == 6; }, 10000));
    auto notes = notesInSampler();
    notes.sort();
    EXPECT_EQ (notes, juce::Array<int> ({ 1, 2, 3, 4, 5, 6 }));
}

TEST_F (QSGroupTest, RemovingAnUnreadableSampleTakesItOutOfTheWaitingList)
{
    load (presetWith ("<sample path=\"missing.wav\"/>"));
    loadWaitingSounds();
    // The file is missing, so the sound still waits after the attempt to load it. Its removal must
    // clear it from this list, or the next attempt would meet it again.
    ASSERT_EQ (instrument.getAllSounds().size(), 1);

    groupNode().removeChild (groupNode().getChildWithName (QSIdentifiers::sample), nullptr);
    EXPECT_EQ (instrument.getAllSounds().size(), 0);
    loadWaitingSounds();
    EXPECT_EQ (sampler.getNumSounds(), 0);
}

TEST_F (QSGroupTest, RemovingAnOscillatorRemovesItsSound)
{
    load (presetWith ("<oscillator waveform=\"saw\"/><oscillator waveform=\"square\"/>"));
    // getChildWithName gives the first match, the saw, so the square must be left.
    groupNode().removeChild (groupNode().getChildWithName (QSIdentifiers::oscillator), nullptr);

    ASSERT_EQ (group().getOscillators().size(), 1);
    EXPECT_EQ (group().getOscillators()[0]->getWaveform(), QSOscillatorSound::square);
}

TEST_F (QSGroupTest, RemovingAnEffectIsReportedAndChangesNothing)
{
    load (presetWith ("<effects><effect type=\"reverb\"/></effects>"));
    ASSERT_EQ (group().getEffects().size(), 1);

    auto effects = groupNode().getChildWithName (QSIdentifiers::effects);
    // The tree loses the effect, but the group's own settings keep it.
    effects.removeChild (0, nullptr);
    EXPECT_EQ (group().getEffects().size(), 1);
}

TEST_F (QSGroupTest, RemovingAGroupTakesItsSoundsOutOfTheSampler)
{
    writeSample ("g.wav", 44100, 1, 1000);
    loadAndWait ("<QuorelSampler><groups><group><sample path=\"g.wav\"/></group>"
                 "<group><sample path=\"g.wav\"/><sample path=\"g.wav\"/></group></groups></QuorelSampler>");
    ASSERT_EQ (sampler.getNumSounds(), 3);

    groupsNode().removeChild (1, nullptr);
    EXPECT_EQ (instrument.getGroups().size(), 1);
    EXPECT_EQ (sampler.getNumSounds(), 1);

    // An empty group at the front moves the old one, with its one sample, to place 1, and takes
    // index 0 itself.
    groupsNode().addChild (juce::ValueTree (QSIdentifiers::group), 0, nullptr);
    ASSERT_EQ (instrument.getGroups().size(), 2);
    EXPECT_EQ (instrument.getGroups()[0]->getIndex(), 0);
    EXPECT_EQ (instrument.getGroups()[1]->getSamples().size(), 1);
}

TEST_F (QSGroupTest, SampleRemovedWhileItsLoadRunsIsNotHandedToTheSampler)
{
    writeSample ("late.wav", 44100, 1, 1000);
    load (presetWith ("<sample path=\"late.wav\"/>"));

    // A loading task holds the sound and has opened its file when the element goes.
    QSSamplerSound::Ptr held (instrument.getAllSounds()[0]);
    held->reloadPath();
    groupNode().removeChild (groupNode().getChildWithName (QSIdentifiers::sample), nullptr);

    // held keeps the sound alive after its element is gone, as a loading task would. addSound must
    // refuse it with null, or a sound that no group has would stay in the sampler.
    EXPECT_EQ (sampler.addSound (held), nullptr);
    EXPECT_EQ (sampler.getNumSounds(), 0);
    EXPECT_EQ (instrument.getAllSounds().size(), 0);
}
