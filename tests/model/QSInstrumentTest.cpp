/*
 * Checks how an instrument mirrors a preset's value tree: section creation, global values, tags,
 * buses, effects, key flags and controller bindings. Most tests build a LoadedInstrument from
 * inline XML, then read getters, or edit the tree or call a setter and compare both sides. Tree
 * edits reach the instrument by notification, with no reload call between the write and the check.
 * Messages raised while loading end up in the recording services. Building a LoadedInstrument
 * already adds sections through its undo manager, so tests that use one and look at undo clear the
 * history first.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"
#include "processor/QSAudioBusSetting.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
// Keeps document order and includes unknown elements, so comparing one joined string checks
// presence, order and duplicates together.
juce::StringArray childTypes (const juce::ValueTree& tree)
{
    juce::StringArray types;

    for (const auto& child : tree)
        types.add (child.getType().toString());

    return types;
}

/** An instrument over its own tree and undo manager, loaded from inline XML as the library manager would. */
struct LoadedInstrument
{
    // The services are set first, so that messages raised during the load are recorded. The
    // refresh fills the bare initial root with its sections, and the unload clears runtime state
    // before the parsed tree becomes the new root, the same unload-then-load order that the reload
    // tests use.
    explicit LoadedInstrument (const juce::String& xml)
    {
        instrument.setLibraryServices (&services);
        instrument.refreshSectionTrees();
        instrument.unloadPreset();
        instrument.loadFromValueTree (qstest::treeFromXml (xml));
    }

    // The instrument is given the addresses of the two members above it. Members are destroyed in
    // reverse order, so this order keeps both alive until the instrument is gone.
    juce::UndoManager undoManager;
    qstest::RecordingLibraryServices services;
    QSInstrument instrument { &undoManager, juce::ValueTree (QSPresetDocument::rootType) };
};
} // namespace

TEST (QSInstrument, EmptyRootGainsTheEightSectionsInOrderThroughTheUndoManager)
{
    juce::UndoManager undoManager;
    juce::ValueTree root (QSPresetDocument::rootType);
    QSInstrument instrument (&undoManager, root);

    instrument.refreshSectionTrees();

    EXPECT_EQ (childTypes (root).joinIntoString (" "), "ui effects groups tags buses midi modulators noteSequences");
    // ValueTree equality means the same underlying node, so this shows that the getter hands out
    // the section inside root and not an equal copy.
    EXPECT_EQ (instrument.getBusesTree(), root.getChildWithName (QSIdentifiers::buses));
    EXPECT_TRUE (undoManager.canUndo());

    // A single undo empties the root again, so all eight sections were added within one
    // transaction.
    undoManager.undo();
    EXPECT_EQ (root.getNumChildren(), 0);
}

TEST (QSInstrument, PartialRootKeepsItsSectionsInPlaceAndGainsTheMissingOnesAtTheEnd)
{
    LoadedInstrument loaded ("<QuorelSampler><midi/><groups volume=\"0.25\"/><comment/></QuorelSampler>");

    // The three elements of the text keep their places, the unknown one included. The six missing
    // sections follow in the usual order with midi and groups skipped.
    EXPECT_EQ (childTypes (loaded.instrument.getRootTree()).joinIntoString (" "),
               "midi groups comment ui effects tags buses modulators noteSequences");
    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), 0.25f);
}

TEST (QSInstrument, SecondSectionOfOneTypeIsNotUsed)
{
    LoadedInstrument loaded ("<QuorelSampler><tags><tag name=\"a\"/></tags><tags><tag name=\"b\"/></tags></QuorelSampler>");

    // The two tags sections are not merged: a comes from the first one, and b is never read.
    ASSERT_EQ (loaded.instrument.getNumTags(), 1);
    EXPECT_EQ (loaded.instrument.getTag (0)->getName(), "a");
}

struct GlobalsCase
{
    // Pasted as written into the groups element, so one case can set several attributes or none.
    const char* attributes;
    float volume;
    float pan;
    float tuning;
    int pitchBendRange;
    // Expected number of loading messages: one for each attribute that had to be clamped or
    // ignored.
    int messages;

    friend std::ostream& operator<< (std::ostream& os, const GlobalsCase& c) { return os << c.attributes; }
};

class QSInstrumentGlobals : public ::testing::TestWithParam<GlobalsCase>
{
};

TEST_P (QSInstrumentGlobals, AreReadAndClamped)
{
    const auto& c = GetParam();
    // An empty attribute text still gives a valid groups element, which is how the first case
    // checks the defaults: volume 1, pan 0, tuning 0 and a bend range of 2.
    LoadedInstrument loaded (juce::String ("<QuorelSampler><groups ") + c.attributes + "/></QuorelSampler>");

    // Decibel text is converted to linear gain, so the expected value is rounded: -6 dB is
    // 10^(-6/20), about 0.501187.
    EXPECT_NEAR (loaded.instrument.getVolume(), c.volume, 1.0e-5);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalPan(), c.pan);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), c.tuning);
    EXPECT_EQ (loaded.instrument.getPitchBendRange(), c.pitchBendRange);
    EXPECT_EQ (loaded.services.messages.size(), c.messages) << loaded.services.messages.joinIntoString ("\n");
}

// Volume is held to 0..16 and tuning to -36..36, while the bend range is held to 0..48. Pan is
// given in hundredths: -25 becomes -0.25, and 150 would be 1.5 and is cut to 1. In the last cases
// 1e999 overflows a double to infinity, so it is treated like inf, and two bad attributes give two
// messages.
INSTANTIATE_TEST_SUITE_P (
    Table, QSInstrumentGlobals,
    ::testing::Values (GlobalsCase { "", 1.0f, 0.0f, 0.0f, 2, 0 }, GlobalsCase { "volume=\"-6dB\"", 0.501187f, 0.0f, 0.0f, 2, 0 },
                       GlobalsCase { "volume=\"0.5\"", 0.5f, 0.0f, 0.0f, 2, 0 },
                       GlobalsCase { "volume=\"20\"", 16.0f, 0.0f, 0.0f, 2, 1 },
                       GlobalsCase { "volume=\"-3\"", 0.0f, 0.0f, 0.0f, 2, 1 },
                       GlobalsCase { "globalPan=\"150\"", 1.0f, 1.0f, 0.0f, 2, 1 },
                       GlobalsCase { "globalPan=\"-25\"", 1.0f, -0.25f, 0.0f, 2, 0 },
                       GlobalsCase { "globalTuning=\"-48\"", 1.0f, 0.0f, -36.0f, 2, 1 },
                       GlobalsCase { "globalTuning=\"1.5\"", 1.0f, 0.0f, 1.5f, 2, 0 },
                       GlobalsCase { "pitchBendRange=\"60\"", 1.0f, 0.0f, 0.0f, 48, 1 },
                       GlobalsCase { "pitchBendRange=\"-4\"", 1.0f, 0.0f, 0.0f, 0, 1 },
                       // Above, values out of range give the nearest bound; below, values that are
                       // no finite number count as absent. Both are reported.
                       GlobalsCase { "volume=\"nan\"", 1.0f, 0.0f, 0.0f, 2, 1 },
                       GlobalsCase { "globalPan=\"inf\" globalTuning=\"-inf\"", 1.0f, 0.0f, 0.0f, 2, 2 },
                       GlobalsCase { "globalTuning=\"1e999\" pitchBendRange=\"nan\"", 1.0f, 0.0f, 0.0f, 2, 2 }),
    qstest::PrintedCaseName());

TEST (QSInstrument, FollowsTheGlobalsOfTheGroupsSectionAndIgnoresItsOtherAttributes)
{
    LoadedInstrument loaded ("<QuorelSampler><groups volume=\"0.5\"/></QuorelSampler>");
    // A ValueTree is a handle to a shared node, so writes through this copy notify the instrument
    // as well.
    auto groups = loaded.instrument.getGroupsTree();

    groups.setProperty (QSIdentifiers::globalTuning, 12, nullptr);
    // A space before the unit is accepted; the table of globals covers the form without one.
    groups.setProperty (QSIdentifiers::volume, "-6 dB", nullptr);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), 12.0f);
    EXPECT_NEAR (loaded.instrument.getVolume(), 0.501187f, 1.0e-5);

    // A change to an unrelated attribute must not reset or reread the globals into something else.
    groups.setProperty (QSIdentifiers::attack, 0.3, nullptr);
    groups.setProperty (QSIdentifiers::name, "x", nullptr);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), 12.0f);
    EXPECT_NEAR (loaded.instrument.getVolume(), 0.501187f, 1.0e-5);
}

struct VolumeWriteCase
{
    float gain;
    // The linear gain expected from the getter after clamping, which can differ from what the text
    // in the tree expresses.
    float stored;
    const char* text;

    friend void PrintTo (const VolumeWriteCase& c, std::ostream* os) { *os << "gain " << c.gain; }
};

class QSInstrumentVolumeWrite : public ::testing::TestWithParam<VolumeWriteCase>
{
};

TEST_P (QSInstrumentVolumeWrite, WritesDecibelTextThroughTheUndoManager)
{
    LoadedInstrument loaded ("<QuorelSampler><groups volume=\"0.7\"/></QuorelSampler>");
    // Without this, the undo below could also take back the sections added during construction.
    loaded.undoManager.clearUndoHistory();

    loaded.instrument.setGlobalVolume (GetParam().gain, true);

    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), GetParam().stored);
    EXPECT_EQ (loaded.instrument.getGroupsTree()[QSIdentifiers::volume].toString(), GetParam().text);

    ASSERT_TRUE (loaded.undoManager.undo());
    EXPECT_EQ (loaded.instrument.getGroupsTree()[QSIdentifiers::volume].toString(), "0.7");
}

// The text is 20 * log10 of the clamped gain: 0.5 gives -6.0206, and 20 is first cut to 16, which
// gives 24.0824. The text has a floor of -100 dB that the value does not share: 1.0e-7 would be
// -140 dB and is written as -100dB, yet the getter still returns 1.0e-7.
INSTANTIATE_TEST_SUITE_P (Table, QSInstrumentVolumeWrite,
                          ::testing::Values (VolumeWriteCase { 0.0f, 0.0f, "-100dB" }, VolumeWriteCase { 1.0f, 1.0f, "0dB" },
                                             VolumeWriteCase { 0.5f, 0.5f, "-6.0206dB" },
                                             VolumeWriteCase { 20.0f, 16.0f, "24.0824dB" },
                                             VolumeWriteCase { 1.0e-7f, 1.0e-7f, "-100dB" }),
                          qstest::PrintedCaseName());

TEST (QSInstrument, VolumeWrittenWithoutTreeOnlyChangesTheValue)
{
    LoadedInstrument loaded ("<QuorelSampler><groups volume=\"0.7\"/></QuorelSampler>");

    // With false the tree keeps its old text, so value and tree differ from here on.
    loaded.instrument.setGlobalVolume (0.25f, false);

    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), 0.25f);
    EXPECT_EQ (loaded.instrument.getGroupsTree()[QSIdentifiers::volume].toString(), "0.7");
}

TEST (QSInstrument, TuningIsClampedAndWrittenAsANumberWithoutTheUndoManager)
{
    LoadedInstrument loaded ("<QuorelSampler/>");
    loaded.undoManager.clearUndoHistory();

    loaded.instrument.setGlobalTuning (50.0f, true);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), 36.0f);
    // Unlike volume, which is stored as decibel text, tuning is stored as a double. The clamped 36
    // is written and not the 50 passed in.
    EXPECT_TRUE (loaded.instrument.getGroupsTree()[QSIdentifiers::globalTuning].isDouble());
    EXPECT_DOUBLE_EQ ((double) loaded.instrument.getGroupsTree()[QSIdentifiers::globalTuning], 36.0);
    EXPECT_FALSE (loaded.undoManager.canUndo());

    // Repeats the write when the tree already holds 36, so the property does not change; the value
    // must still end at the bound and not at 50.
    loaded.instrument.setGlobalTuning (50.0f, true);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), 36.0f);

    loaded.instrument.setGlobalTuning (-2.5f, false);
    EXPECT_FLOAT_EQ (loaded.instrument.getGlobalTuning(), -2.5f);
    EXPECT_DOUBLE_EQ ((double) loaded.instrument.getGroupsTree()[QSIdentifiers::globalTuning], 36.0);
}

TEST (QSInstrument, TagsWithTheSameNameGiveOneTag)
{
    LoadedInstrument loaded ("<QuorelSampler><tags><tag name=\"kick\" volume=\"0.5\"/><tag name=\"snare\"/>"
                             "<tag name=\"kick\" volume=\"2\"/></tags></QuorelSampler>");

    // The first element with a name wins, so kick keeps volume 0.5 and the later 2 is dropped.
    // Indices count distinct names, and lookup is case sensitive with -1 for no match. An index
    // outside the range gives a null pointer.
    ASSERT_EQ (loaded.instrument.getNumTags(), 2);
    EXPECT_EQ (loaded.instrument.findTagIndex ("kick"), 0);
    EXPECT_EQ (loaded.instrument.findTagIndex ("snare"), 1);
    EXPECT_EQ (loaded.instrument.findTagIndex ("Kick"), -1);
    EXPECT_FLOAT_EQ (loaded.instrument.getTag (0)->getVolume(), 0.5f);
    EXPECT_EQ (loaded.instrument.getTag (2), nullptr);
    EXPECT_EQ (loaded.instrument.getTag (-1), nullptr);
}

TEST (QSInstrument, GetOrCreateTagIndexAppendsATagElementOnceWithoutTheUndoManager)
{
    LoadedInstrument loaded ("<QuorelSampler><tags><tag name=\"a\"/></tags></QuorelSampler>");
    loaded.undoManager.clearUndoHistory();

    EXPECT_EQ (loaded.instrument.getOrCreateTagIndex ("a"), 0);
    EXPECT_EQ (loaded.instrument.getOrCreateTagIndex ("new"), 1);
    // A second request for the same name finds the tag made by the first, so the tree below has
    // two children and not three.
    EXPECT_EQ (loaded.instrument.getOrCreateTagIndex ("new"), 1);

    const auto tags = loaded.instrument.getTagsTree();
    ASSERT_EQ (tags.getNumChildren(), 2);
    // Compares the exact text, so the attribute order and the written defaults of volume 1 and pan
    // 0 are fixed here too.
    EXPECT_EQ (tags.getChild (1).toXmlString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<tag name=\"new\" volume=\"1\" pan=\"0\"/>");
    EXPECT_FALSE (loaded.undoManager.canUndo());
    EXPECT_EQ (loaded.instrument.getTag (1)->getName(), "new");
    EXPECT_TRUE (loaded.instrument.getTag (1)->isEnabled());
}

TEST (QSInstrument, ManyTagsKeepTheirPlacesAcrossChunks)
{
    LoadedInstrument loaded ("<QuorelSampler/>");
    // This pointer is compared after two more chunks have been filled, which shows that growth
    // does not move existing tags.
    auto* first = loaded.instrument.getTag (loaded.instrument.getOrCreateTagIndex ("t0"));

    // Starts at 1 because t0 already holds index 0; each new tag must get the next index across
    // the chunk borders.
    for (int i = 1; i < 3 * QSInstrument::tagChunkSize; ++i)
        ASSERT_EQ (loaded.instrument.getOrCreateTagIndex ("t" + juce::String (i)), i);

    EXPECT_EQ (loaded.instrument.getTag (0), first);
    EXPECT_EQ (loaded.instrument.getTag (3 * QSInstrument::tagChunkSize - 1)->getName(),
               "t" + juce::String (3 * QSInstrument::tagChunkSize - 1));
}

// The comment element between the effects and the bus without attributes are there to test
// skipping and defaults.
const char* const busesAndEffects =
    "<QuorelSampler>"
    "<effects><effect type=\"reverb\"/><comment/><effect type=\"lowpass\" frequency=\"500\"/></effects>"
    "<buses><bus busVolume=\"0.5\" output1Target=\"AUX_STEREO_OUTPUT_2\"/><bus/></buses>"
    "<tags><tag name=\"x\"/></tags>"
    "</QuorelSampler>";

TEST (QSInstrument, MirrorsBusesAndMainEffects)
{
    LoadedInstrument loaded (busesAndEffects);
    const auto& effects = loaded.instrument.getEffectSettings();
    const auto& buses = loaded.instrument.getBusSettings();

    // The comment element takes no slot, so the lowpass is at index 1 although it is the third
    // child.
    ASSERT_EQ (effects.size(), 2u);
    EXPECT_EQ (effects[0]->type.load(), QSEffectSetting::reverb);
    EXPECT_FLOAT_EQ (effects[1]->frequency.load(), 500.0f);

    ASSERT_EQ (buses.size(), 2);
    EXPECT_FLOAT_EQ (buses[0]->getBusVolume(), 0.5f);
    // The target AUX_STEREO_OUTPUT_2 is read as 3, while a bus that names no target gets noTarget.
    EXPECT_EQ (buses[0]->getOutputTarget (0), 3);
    EXPECT_EQ (buses[1]->getOutputTarget (0), QSAudioBusSetting::noTarget);
}

TEST (QSInstrument, UnloadEmptiesEverythingAndReloadingTheSameTreeRebuildsIt)
{
    LoadedInstrument loaded (busesAndEffects);
    const auto tree = loaded.instrument.getRootTree();
    loaded.instrument.setKeyMapped (60, true);

    // Unloading clears only the runtime objects and key flags. The root node stays the same and is
    // still listened to, which is why loading it again can rebuild everything.
    loaded.instrument.unloadPreset();
    EXPECT_TRUE (loaded.instrument.getEffectSettings().empty());
    EXPECT_TRUE (loaded.instrument.getBusSettings().isEmpty());
    EXPECT_EQ (loaded.instrument.getNumTags(), 0);
    EXPECT_FALSE (loaded.instrument.isKeyMapped (60));
    EXPECT_TRUE (loaded.instrument.isListening());
    EXPECT_EQ (loaded.instrument.getRootTree(), tree);

    loaded.instrument.loadFromValueTree (tree);
    EXPECT_EQ (loaded.instrument.getEffectSettings().size(), 2u);
    EXPECT_EQ (loaded.instrument.getBusSettings().size(), 2);
    EXPECT_EQ (loaded.instrument.getNumTags(), 1);
}

TEST (QSInstrument, ALaterLoadReplacesTheRuntimeObjectsAndFollowsOnlyTheNewTree)
{
    LoadedInstrument loaded (busesAndEffects);
    // The handle keeps the old section alive after the instrument has moved to another tree.
    auto oldGroups = loaded.instrument.getGroupsTree();

    loaded.instrument.unloadPreset();
    loaded.instrument.loadFromValueTree (
        qstest::treeFromXml ("<QuorelSampler><groups volume=\"2\"/><effects><effect type=\"gain\"/></effects></QuorelSampler>"));

    EXPECT_EQ (loaded.instrument.getEffectSettings().size(), 1u);
    EXPECT_TRUE (loaded.instrument.getBusSettings().isEmpty());
    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), 2.0f);

    // A listener left on the old tree would turn the volume into 4 here.
    oldGroups.setProperty (QSIdentifiers::volume, 4, nullptr);
    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), 2.0f);

    loaded.instrument.getGroupsTree().setProperty (QSIdentifiers::volume, 3, nullptr);
    EXPECT_FLOAT_EQ (loaded.instrument.getVolume(), 3.0f);
}

TEST (QSInstrument, KeyFlagsAreClearedByARefreshAndIgnoreKeysOutsideTheRange)
{
    LoadedInstrument loaded ("<QuorelSampler/>");

    loaded.instrument.setKeyMapped (0, true);
    loaded.instrument.setKeyMapped (127, true);
    // Key 128 is one past the last valid key, so the call has no effect.
    loaded.instrument.setKeyMapped (128, true);
    EXPECT_TRUE (loaded.instrument.isKeyMapped (0));
    EXPECT_TRUE (loaded.instrument.isKeyMapped (127));
    EXPECT_FALSE (loaded.instrument.isKeyMapped (128));
    EXPECT_FALSE (loaded.instrument.isKeyMapped (-1));

    loaded.instrument.refreshSectionTrees();
    EXPECT_FALSE (loaded.instrument.isKeyMapped (0));
}

TEST (QSInstrument, BindingAddedToAControllerJoinsItsList)
{
    LoadedInstrument loaded ("<QuorelSampler><midi><cc number=\"7.9\"/></midi></QuorelSampler>");
    auto cc = loaded.instrument.getMidiTree().getChild (0);

    cc.appendChild (qstest::treeFromXml ("<binding level=\"instrument\" parameter=\"amp_volume\"/>"), nullptr);

    // The fraction in 7.9 is cut, so the binding is filed under controller 7. Its parameter name
    // was given in lower case and is still recognised.
    const auto list = loaded.instrument.getCCBindings (7, false);
    ASSERT_EQ (list->size(), 1);
    EXPECT_EQ (list->getFirst()->getParameter(), QSBindingParameter::AMP_VOLUME);
    EXPECT_EQ (list->getFirst()->getLevel(), QSBindingLevel::instrument);

    // The binding follows its own element from then on.
    cc.getChild (0).setProperty (QSIdentifiers::parameter, "FX_MIX", nullptr);
    EXPECT_EQ (list->getFirst()->getParameter(), QSBindingParameter::FX_MIX);

    // A controller without bindings gives an empty list that can be dereferenced, not a null
    // pointer.
    EXPECT_TRUE (loaded.instrument.getCCBindings (8, false)->isEmpty());
}

TEST (QSInstrument, BindingAddedToAControllerWithABadNumberIsLoggedAndDropped)
{
    LoadedInstrument loaded ("<QuorelSampler><midi><cc number=\"128\"/></midi></QuorelSampler>");

    loaded.instrument.getMidiTree().getChild (0).appendChild (juce::ValueTree (QSIdentifiers::binding), nullptr);

    // Asking for the invalid number is allowed as well and gives an empty list.
    EXPECT_TRUE (loaded.instrument.getCCBindings (128, false)->isEmpty());
    EXPECT_EQ (qstest::logLinesContaining ("QSInstrument::valueTreeChildAdded just received a call to add a <cc> "
                                           "element with a bad controller number: 128")
                   .size(),
               1);
}
