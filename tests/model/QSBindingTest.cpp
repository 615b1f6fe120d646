/*
 * Checks how a binding element is read into settings and how those settings turn an input into an
 * output. A helper attaches a QSBinding to an element parsed from text, over an instrument with an
 * empty preset, and the tests then inspect the settings or translate values. Tables pin down the
 * numeric codes of names, the choice of an index from position, and the translation arithmetic.
 * Later tests keep the element and change it, to show that an attached binding reads it again,
 * that a copy does not, and that another thread can translate meanwhile. Several tests keep the
 * settings longer than the binding they came from, so settings must not die with it.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>

namespace
{
/** An instrument over an empty preset, which the bindings use to turn tag names into tags. */
struct BindingFixture : public ::testing::Test
{
    // The test that counts services.messages expects them from its binding alone, so loading this
    // empty preset has to add none.
    BindingFixture()
    {
        instrument.setLibraryServices (&services);
        instrument.refreshSectionTrees();
        instrument.loadFromValueTree (instrument.getRootTree());
    }

    // Hands out the attached object itself through a pointer. A copy of a QSBinding keeps its
    // settings but no longer follows its element, so returning one by value could lose that
    // connection.
    std::unique_ptr<QSBinding> makeBinding (const juce::String& xml)
    {
        auto binding = std::make_unique<QSBinding> (&instrument);
        binding->setValueTree (qstest::treeFromXml (xml));
        return binding;
    }

    double translated (const juce::String& xml, double x, double inMin = 0.0, double inMax = 1.0)
    {
        return (double) makeBinding (xml)->translateValue (x, inMin, inMax);
    }

    // Declared before the instrument, as is the undo manager, because the instrument is given
    // pointers to both. Members are destroyed in reverse order, so the two outlive it.
    qstest::RecordingLibraryServices services;
    juce::UndoManager undoManager;
    QSInstrument instrument { &undoManager, juce::ValueTree (QSPresetDocument::rootType) };
};

using QSBindingTest = BindingFixture;
} // namespace

TEST_F (QSBindingTest, BareBindingTakesTheDefaults)
{
    const auto binding = makeBinding ("<binding/>");
    const auto s = binding->getSettings();

    EXPECT_TRUE (s->enabled);
    EXPECT_EQ (s->level, 0);
    EXPECT_EQ (s->type, 0);
    EXPECT_EQ (s->parameter, 0);

    // An index that is not given is -1 and not 0, since 0 is the first element of a list and would
    // select a target.
    for (const auto index : { s->busIndex, s->bindingIndex, s->colorIndex, s->controlIndex, s->effectIndex, s->groupIndex,
                              s->midiElementIndex, s->stateIndex, s->modulatorIndex, s->seqIndex, s->seqTransposeWithRootNote })
        EXPECT_EQ (index, -1);

    EXPECT_FLOAT_EQ (s->modAmount, 0.0f);
    EXPECT_FLOAT_EQ (s->factor, 1.0f);
    EXPECT_EQ (s->identifier, "");
    // With no identifier in the element a text of 11 characters is generated, so the field is not
    // left empty.
    EXPECT_EQ (s->seqPlayerIdentifier.length(), 11);
    EXPECT_TRUE (s->seqFollowGlobalTempo);
    EXPECT_EQ (s->numTags, 0);
    EXPECT_FLOAT_EQ (s->seqPlaybackRate, 1.0f);
    EXPECT_EQ (s->seqLoopMode, 0);
    EXPECT_EQ (s->seqTranspose, 0);
    EXPECT_FLOAT_EQ (s->seqTrackMidiInputVelocity, 1.0f);
    EXPECT_EQ (s->seqTriggerBehavior, 2);
    EXPECT_EQ (s->modBehavior, 0);
    EXPECT_EQ (s->translationMode, QSBinding::noTranslation);
    EXPECT_FALSE (s->reversed);
    EXPECT_DOUBLE_EQ (binding->getInputMin(), 0.0);
    EXPECT_DOUBLE_EQ (binding->getInputMax(), 1.0);
}

// The values before an element is attached are not those of an empty element: modAmount is 1 here
// and 0 in the test above, and seqLoopMode is 1 here and 0 there. A change to one set of defaults
// does not carry over to the other.
TEST_F (QSBindingTest, UnattachedBindingHasTheConstructionDefaults)
{
    const QSBinding binding (&instrument);

    EXPECT_FLOAT_EQ (binding.getSettings()->modAmount, 1.0f);
    EXPECT_EQ (binding.getSettings()->seqLoopMode, 1);
    EXPECT_FALSE (binding.getElement().isValid());
    EXPECT_DOUBLE_EQ ((double) binding.translate (0.25), 0.25);
}

struct CodeCase
{
    const char* text;
    int level;
    int type;
    int parameter;

    friend std::ostream& operator<< (std::ostream& os, const CodeCase& c) { return os << '"' << c.text << '"'; }
};

class QSBindingCodes : public ::testing::TestWithParam<CodeCase>
{
};

// Each text goes through all three parsers, and 0 means unknown. A row such as amp with 0, 1, 0
// thus also shows that a type name is not taken for a level or a parameter.
TEST_P (QSBindingCodes, LevelsAndTypesAreExactParametersIgnoreCase)
{
    EXPECT_EQ (QSBinding::parseLevel (GetParam().text), GetParam().level);
    EXPECT_EQ (QSBinding::parseType (GetParam().text), GetParam().type);
    EXPECT_EQ (QSBinding::parseParameter (GetParam().text), GetParam().parameter);
}

// Pairs of rows show the difference in case handling: Bus and Amp give 0 although bus and amp are
// known, while fx_mix and Output_4_Target are found in any spelling of case. The type names
// labeled_knob and control share code 8, so a type code cannot be turned back into one name.
INSTANTIATE_TEST_SUITE_P (
    Table, QSBindingCodes,
    ::testing::Values (CodeCase { "bus", 1, 0, 0 }, CodeCase { "Bus", 0, 0, 0 }, CodeCase { "group", 2, 0, 0 },
                       CodeCase { "instrument", 3, 0, 0 }, CodeCase { "midi", 4, 0, 0 }, CodeCase { "tag", 5, 0, 0 },
                       CodeCase { "ui", 6, 0, 0 }, CodeCase { "amp", 0, 1, 0 }, CodeCase { "button_state_binding", 0, 3, 0 },
                       CodeCase { "cc_binding", 0, 4, 0 }, CodeCase { "effect", 0, 5, 0 }, CodeCase { "general", 0, 6, 0 },
                       CodeCase { "keyboard_color", 0, 7, 0 }, CodeCase { "labeled_knob", 0, 8, 0 },
                       CodeCase { "control", 0, 8, 0 }, CodeCase { "modulator", 0, 9, 0 }, CodeCase { "note", 0, 10, 0 },
                       CodeCase { "note_binding", 0, 11, 0 }, CodeCase { "note_sequence", 0, 12, 0 },
                       CodeCase { "velocity_binding", 0, 13, 0 }, CodeCase { "Amp", 0, 0, 0 }, CodeCase { "fx_mix", 0, 0, 31 },
                       CodeCase { "ALL_NOTES_OFF", 0, 0, 1 }, CodeCase { "fx_reverb_damping", 0, 0, 36 },
                       CodeCase { "Output_4_Target", 0, 0, 64 }, CodeCase { "OUTPUT_4_VOLUME", 0, 0, 63 },
                       CodeCase { "OUTPUT_5_VOLUME", 0, 0, 65 }, CodeCase { "global_tuning", 0, 0, 44 },
                       CodeCase { "group_tuning", 0, 0, 45 }, CodeCase { "value", 0, 0, 96 }, CodeCase { "x", 0, 0, 98 },
                       CodeCase { "y_value", 0, 0, 107 }, CodeCase { "NO_SUCH_PARAMETER", 0, 0, 0 }),
    qstest::PrintedCaseName());

TEST (QSBindingParameterNames, EveryNamedCodeFrom1To107ButTheUnnamedOnesRoundTrips)
{
    for (int code = 1; code <= 107; ++code)
    {
        const auto name = QSBinding::getParameterName (code);

        // Codes 35 and 95 have no name and give an empty text. For the others the name must parse
        // back to its own code, so a name used for two codes would fail for one of them.
        if (code == 35 || code == 95)
            EXPECT_TRUE (name.isEmpty()) << code;
        else
            EXPECT_EQ (QSBinding::parseParameter (name), code) << code;
    }

    // The loop would still pass if two names had swapped their codes, because both directions
    // would agree. This line ties one code to a fixed spelling.
    EXPECT_EQ (QSBinding::getParameterName (64), "OUTPUT_4_TARGET");
}

struct PositionCase
{
    const char* attributes;
    // The indexes expected after reading, in the order of the checks in the test; -1 means that
    // position must not have been put there.
    int bus, group, effect, modulator, control;

    friend std::ostream& operator<< (std::ostream& os, const PositionCase& c) { return os << c.attributes; }
};

class QSBindingPosition : public BindingFixture, public ::testing::WithParamInterface<PositionCase>
{
};

TEST_P (QSBindingPosition, FillsTheIndexTheTargetNeeds)
{
    // The temporary binding is destroyed at the end of this statement, and the checks below read
    // the settings after that.
    const auto s = makeBinding (juce::String ("<binding ") + GetParam().attributes + "/>")->getSettings();

    EXPECT_EQ (s->busIndex, GetParam().bus);
    EXPECT_EQ (s->groupIndex, GetParam().group);
    EXPECT_EQ (s->effectIndex, GetParam().effect);
    EXPECT_EQ (s->modulatorIndex, GetParam().modulator);
    EXPECT_EQ (s->controlIndex, GetParam().control);
}

// The level and type decide where position goes. For an effect in a group it is the effect index,
// 2 in the first row, but for an effect on a bus it is the bus index, 6. An explicit effectIndex
// of 1 beats position 2. On the instrument, type amp sends position to the group index, and at tag
// level it goes nowhere, because a tag is found by its identifier.
INSTANTIATE_TEST_SUITE_P (
    Table, QSBindingPosition,
    ::testing::Values (PositionCase { "level=\"group\" type=\"effect\" position=\"2\"", -1, -1, 2, -1, -1 },
                       PositionCase { "level=\"group\" type=\"effect\" position=\"2\" effectIndex=\"1\"", -1, -1, 1, -1, -1 },
                       PositionCase { "level=\"instrument\" type=\"amp\" position=\"3\"", -1, 3, -1, -1, -1 },
                       PositionCase { "level=\"group\" type=\"general\" position=\"4\"", -1, 4, -1, -1, -1 },
                       PositionCase { "level=\"instrument\" type=\"modulator\" position=\"5\"", -1, -1, -1, 5, -1 },
                       PositionCase { "level=\"bus\" type=\"effect\" position=\"6\"", 6, -1, -1, -1, -1 },
                       PositionCase { "level=\"ui\" type=\"labeled_knob\" position=\"7\"", -1, -1, -1, -1, 7 },
                       PositionCase { "level=\"midi\" type=\"control\" position=\"8\"", -1, -1, -1, -1, 8 },
                       PositionCase { "level=\"tag\" type=\"amp\" position=\"9\"", -1, -1, -1, -1, -1 }),
    qstest::PrintedCaseName());

TEST_F (QSBindingTest, ReadsEveryAttribute)
{
    const auto s = makeBinding ("<binding enabled=\"0\" level=\"midi\" type=\"note_sequence\" parameter=\"seq_index\""
                                " noteIndex=\"4\" stateIndex=\"2\" bindingIndex=\"1\" colorIndex=\"3\" modAmount=\"-3\""
                                " modBehavior=\"multiply\" factor=\"2.5\" identifier=\"knob\" seqIndex=\"5\""
                                " seqLoopMode=\"random_no_repeat\" seqFollowGlobalTempo=\"false\" seqPlaybackRate=\"10000\""
                                " seqPlayerIdentifier=\"player1\" seqTrackMidiInputVelocity=\"0.5\" seqTranspose=\"-12\""
                                " seqTransposeWithRootNote=\"C3\" seqTriggerBehavior=\"off\"/>")
                       ->getSettings();

    EXPECT_FALSE (s->enabled);
    EXPECT_EQ (s->level, QSBindingLevel::midi);
    EXPECT_EQ (s->type, QSBindingType::noteSequence);
    EXPECT_EQ (s->parameter, QSBindingParameter::SEQ_INDEX);
    // noteIndex is accepted as another name for midiElementIndex. When an element has both, as the
    // second binding of this test does with 4 and 1, midiElementIndex wins and the result is 1.
    EXPECT_EQ (s->midiElementIndex, 4);
    EXPECT_EQ (s->stateIndex, 2);
    EXPECT_EQ (s->bindingIndex, 1);
    EXPECT_EQ (s->colorIndex, 3);
    // Out-of-range numbers are pulled to the nearest limit and not replaced by the default:
    // modAmount -3 becomes -1, seqPlaybackRate 10000 becomes 8096, and a rate of 0 further down
    // becomes 0.001, so the rate stays above zero.
    EXPECT_FLOAT_EQ (s->modAmount, -1.0f);
    EXPECT_EQ (s->modBehavior, 2);
    EXPECT_FLOAT_EQ (s->factor, 2.5f);
    EXPECT_EQ (s->identifier, "knob");
    EXPECT_EQ (s->seqIndex, 5);
    EXPECT_EQ (s->seqLoopMode, 4);
    EXPECT_FALSE (s->seqFollowGlobalTempo);
    EXPECT_FLOAT_EQ (s->seqPlaybackRate, 8096.0f);
    EXPECT_EQ (s->seqPlayerIdentifier, "player1");
    EXPECT_FLOAT_EQ (s->seqTrackMidiInputVelocity, 0.5f);
    EXPECT_EQ (s->seqTranspose, -12);
    // A note name is accepted where a number is stored, with C3 read as note 60.
    EXPECT_EQ (s->seqTransposeWithRootNote, 60);
    EXPECT_EQ (s->seqTriggerBehavior, 1);

    const auto other = makeBinding ("<binding midiElementIndex=\"1\" noteIndex=\"4\" modBehavior=\"add\""
                                    " seqPlaybackRate=\"0\" seqTriggerBehavior=\"on\" seqLoopMode=\"forward\"/>")
                           ->getSettings();
    EXPECT_EQ (other->midiElementIndex, 1);
    EXPECT_EQ (other->modBehavior, 1);
    EXPECT_FLOAT_EQ (other->seqPlaybackRate, 0.001f);
    EXPECT_EQ (other->seqTriggerBehavior, 0);
    EXPECT_EQ (other->seqLoopMode, 1);
}

struct TranslationCase
{
    const char* attributes;
    double x;
    double inMin;
    double inMax;
    double expected;

    friend std::ostream& operator<< (std::ostream& os, const TranslationCase& c) { return os << c.attributes << " x=" << c.x; }
};

class QSBindingTranslation : public BindingFixture, public ::testing::WithParamInterface<TranslationCase>
{
};

TEST_P (QSBindingTranslation, GivesTheExpectedValue)
{
    const auto& c = GetParam();
    const auto result = makeBinding (juce::String ("<binding ") + c.attributes + "/>")->translateValue (c.x, c.inMin, c.inMax);

    // A numeric result has to be stored as a double. Without this check a text such as 15 would
    // pass too, because the cast below converts it.
    ASSERT_TRUE (result.isDouble());
    EXPECT_NEAR ((double) result, c.expected, 1.0e-6);
}

// The factor comes first, then the reversal, then the mapping: 0.1 times 2 is 0.2, reversed 0.8,
// mapped to 0..10 gives 8. Reversal is inMin + inMax - x, so 27 in 0..127 gives 100. Linear output
// is not clamped: 254 is twice the range, and -12 + 2 * 24 is 36. With one output bound absent the
// input passes through, but a bound of nan counts as present and becomes 0. In a table, 0.8 behind
// a last point at 0.5 keeps that point's output, while 1.5 comes back unchanged.
INSTANTIATE_TEST_SUITE_P (
    Table, QSBindingTranslation,
    ::testing::Values (
        TranslationCase { "", 0.3, 0, 1, 0.3 }, TranslationCase { "factor=\"2\"", 0.3, 0, 1, 0.6 },
        TranslationCase { "translationReversed=\"TRUE\"", 27, 0, 127, 100 },
        TranslationCase { "translationReversed=\"yes\"", 27, 0, 127, 27 },
        TranslationCase { "translation=\"linear\" translationOutputMin=\"-12\" translationOutputMax=\"12\"", 63.5, 0, 127, 0 },
        TranslationCase { "translation=\"linear\" translationOutputMin=\"-12\" translationOutputMax=\"12\"", 254, 0, 127, 36 },
        TranslationCase { "translationType=\"linear\" translationOutputMin=\"10\" translationOutputMax=\"20\"", 0.5, 0, 1, 15 },
        TranslationCase { "translation=\"linear\" translationOutputMin=\"-12\" factor=\"3\"", 0.5, 0, 1, 1.5 },
        TranslationCase { "translation=\"linear\" translationOutputMin=\"0\" translationOutputMax=\"10\" "
                          "translationReversed=\"true\" factor=\"2\"",
                          0.1, 0, 1, 8 },
        TranslationCase { "translation=\"table\" translationTable=\"0.5,1;1,0\"", 0.25, 0, 1, 0.5 },
        TranslationCase { "translation=\"table\" translationTable=\"0.5,1;1,0\"", 0.75, 0, 1, 0.5 },
        TranslationCase { "translation=\"table\" translationTable=\"0.5,1;1,0\"", 1, 0, 1, 0 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;0.5,1\"", 0.8, 0, 1, 1 },
        TranslationCase { "translation=\"table\"", 0.4, 0, 1, 0.4 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;1,10\"", 1.5, 0, 1, 1.5 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;bad;1,10;7\"", 0.5, 0, 1, 5 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;0.5,2;1,10\"", 0.75, 0, 1, 6 },
        TranslationCase { "translation=\"fixed_value\"", 0.7, 0, 1, 0.7 },
        // An empty input range, and two table points at one input, would divide by zero.
        TranslationCase { "translation=\"linear\" translationOutputMin=\"2\" translationOutputMax=\"4\"", 5, 5, 5, 2 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;0.5,0.2;0.5,0.8;1,1\"", 0.5, 0, 1, 0.8 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;1,0.5;1,0.9\"", 1, 0, 1, 0.9 },
        TranslationCase { "translation=\"table\" translationTable=\"0,0;1,0.5;1,0.9\"", 0.5, 0, 1, 0.25 },
        TranslationCase { "factor=\"inf\"", 0.5, 0, 1, 0.5 },
        TranslationCase { "translation=\"linear\" translationOutputMin=\"nan\" translationOutputMax=\"4\"", 0.5, 0, 1, 2 }),
    qstest::PrintedCaseName());

TEST_F (QSBindingTest, FixedValueIsReturnedAsWrittenWhateverTheInput)
{
    const auto binding = makeBinding ("<binding translation=\"fixed_value\" translationValue=\"sine\"/>");

    // The inputs cover both ends of the range and a point inside it, and the text must come back
    // as a string each time, with no attempt to make it a number.
    for (const auto x : { 0.0, 0.5, 127.0 })
    {
        const auto result = binding->translateValue (x, 0, 127);
        EXPECT_TRUE (result.isString());
        EXPECT_EQ (result.toString(), "sine");
    }
}

TEST_F (QSBindingTest, TableNotStartingAtZeroIsRepairedAndLogged)
{
    const auto binding = makeBinding ("<binding translation=\"table\" translationTable=\"0.5,1;1,0\"/>");
    const auto& table = binding->getSettings()->table;

    // The text has two points and the table three: a point at input 0 is put in front. The two
    // written points move up by one, which is why the last is found at index 2.
    ASSERT_EQ (table.size(), 3u);
    EXPECT_FLOAT_EQ (table[0].x, 0.0f);
    EXPECT_FLOAT_EQ (table[1].x, 0.5f);
    EXPECT_FLOAT_EQ (table[2].y, 0.0f);
    EXPECT_EQ (qstest::logLinesContaining ("ERROR: The first index in a translation table must be at 0.").size(), 0)
        << "information lines stay below the default threshold";

    // The first binding was repaired without a log line. Only a binding read after the threshold
    // is lowered logs the message, so a second one is made here and exactly one line is expected.
    QSLogger::getInstance()->setThreshold (QSLogger::levelInfo);
    makeBinding ("<binding translation=\"table\" translationTable=\"0.5,1;1,0\"/>");
    EXPECT_EQ (qstest::logLinesContaining ("ERROR: The first index in a translation table must be at 0.").size(), 1);
}

TEST_F (QSBindingTest, FollowsItsElementAndReplacesWhatItReadBefore)
{
    auto element = qstest::treeFromXml ("<binding tags=\"a\" translation=\"table\" translationTable=\"0,0;1,2\"/>");
    QSBinding binding (&instrument);
    binding.setValueTree (element);

    ASSERT_EQ (binding.getSettings()->numTags, 1);
    EXPECT_EQ (binding.getSettings()->tags[0], instrument.findTagIndex ("a"));
    EXPECT_DOUBLE_EQ ((double) binding.translate (0.5), 1.0);

    // Each property change makes the binding read the whole element again. The sizes checked below
    // show that the new tag and points replace the old ones; appending would give 2 tags and 4
    // points.
    element.setProperty (QSIdentifiers::tags, "b", nullptr);
    element.setProperty (QSIdentifiers::translationTable, "0,0;1,4", nullptr);

    ASSERT_EQ (binding.getSettings()->numTags, 1);
    EXPECT_EQ (binding.getSettings()->tags[0], instrument.findTagIndex ("b"));
    EXPECT_EQ (binding.getSettings()->table.size(), 2u);
    EXPECT_DOUBLE_EQ ((double) binding.translate (0.5), 2.0);

    // A child added to the element does not make it read again.
    element.setProperty (QSIdentifiers::factor, 2, nullptr);
    element.appendChild (juce::ValueTree ("child"), nullptr);
    // 0.5 times the factor 2 is 1, which the current table maps to 4. The result shows that the
    // factor was picked up and that the added child disturbed nothing.
    EXPECT_DOUBLE_EQ ((double) binding.translate (0.5), 4.0);
}

TEST_F (QSBindingTest, TagNamesBecomeTagsAndStopAt128)
{
    juce::StringArray names;

    for (int i = 0; i < 130; ++i)
        names.add ("t" + juce::String (i));

    // Reading the binding creates tags in the instrument for names it does not know, since the
    // preset starts without any. The limit of 128 applies before that step, so t128 and t129 are
    // dropped and never become tags.
    const auto binding = makeBinding ("<binding tags=\"" + names.joinIntoString (",") + "\"/>");

    EXPECT_EQ (binding->getSettings()->numTags, 128);
    EXPECT_EQ (binding->getSettings()->tags[127], instrument.findTagIndex ("t127"));
    EXPECT_EQ (instrument.findTagIndex ("t128"), -1);
    EXPECT_EQ (instrument.getTagsTree().getNumChildren(), 128);

    // A comma inside quotes does not split, so this gives x and "y,z". The instrument already
    // holds 128 tags at this point, and both names are still counted: the limit is per binding.
    const auto quoted = makeBinding ("<binding tags='x,&quot;y,z&quot;'/>");
    EXPECT_EQ (quoted->getSettings()->numTags, 2);
}

TEST_F (QSBindingTest, BindingKeepsItsPlayerIdentifierAcrossReReadsAndObjects)
{
    auto element = qstest::treeFromXml ("<binding type=\"note_sequence\" level=\"instrument\" seqIndex=\"1\"/>");
    instrument.getMidiTree().appendChild (element, nullptr);

    QSBinding first (&instrument);
    first.setValueTree (element);
    // Held as a copy of the text, so the comparisons below are made against the first identifier
    // even after the binding has read its element again.
    const auto identifier = first.getSettings()->seqPlayerIdentifier;
    EXPECT_EQ (identifier.length(), 11);

    element.setProperty (QSIdentifiers::seqIndex, 2, nullptr);
    EXPECT_EQ (first.getSettings()->seqIndex, 2);
    EXPECT_EQ (first.getSettings()->seqPlayerIdentifier, identifier);

    // A second object on the same element must report the same identifier, so it belongs to the
    // element and not to the QSBinding. The third object, on another element, has to get a
    // different one.
    QSBinding second (&instrument);
    second.setValueTree (element);
    EXPECT_EQ (second.getSettings()->seqPlayerIdentifier, identifier);

    const auto otherElement = qstest::treeFromXml ("<binding type=\"note_sequence\"/>");
    QSBinding third (&instrument);
    third.setValueTree (otherElement);
    EXPECT_NE (third.getSettings()->seqPlayerIdentifier, identifier);

    // The type does not matter: a button-state binding may later be turned into a sequence binding.
    auto buttonElement = qstest::treeFromXml ("<binding type=\"amp\"/>");
    QSBinding fourth (&instrument);
    fourth.setValueTree (buttonElement);
    const auto ampIdentifier = fourth.getSettings()->seqPlayerIdentifier;
    buttonElement.setProperty (QSIdentifiers::type, "note_sequence", nullptr);
    EXPECT_EQ (fourth.getSettings()->seqPlayerIdentifier, ampIdentifier);

    // An identifier written in the element replaces the generated one at the next read.
    element.setProperty (QSIdentifiers::seqPlayerIdentifier, "mine", nullptr);
    EXPECT_EQ (first.getSettings()->seqPlayerIdentifier, "mine");
}

TEST_F (QSBindingTest, CopyKeepsTheSettingsButDoesNotFollowTheElement)
{
    auto element = qstest::treeFromXml ("<binding level=\"bus\" factor=\"2\"/>");
    auto original = std::make_unique<QSBinding> (&instrument);
    original->setValueTree (element);
    original->setInputRange (0, 127);

    // Copied after setInputRange, so the copy takes over 0 to 127 as well. The factor changes only
    // afterwards: the original follows and gives 1 * 3, while the copy stays at 1 * 2 although it
    // still names the same element.
    const QSBinding copy (*original);
    element.setProperty (QSIdentifiers::factor, 3, nullptr);

    EXPECT_DOUBLE_EQ ((double) original->translate (1), 3.0);
    EXPECT_DOUBLE_EQ ((double) copy.translate (1), 2.0);
    EXPECT_DOUBLE_EQ (copy.getInputMax(), 127.0);
    EXPECT_EQ (copy.getElement(), element);

    // Destroying the original and releasing retired settings must not pull the settings away from
    // under the copy, which still translates with them.
    original.reset();
    QSBinding::releaseRetiredSettings();
    EXPECT_DOUBLE_EQ ((double) copy.translate (1), 2.0);
    EXPECT_EQ (copy.getLevel(), QSBindingLevel::bus);
}

TEST_F (QSBindingTest, ValuesThatAreNoFiniteNumberAreReportedAndTakeTheDefault)
{
    const auto binding = makeBinding ("<binding factor=\"inf\" groupIndex=\"nan\" translation=\"table\""
                                      " translationTable=\"0,0;nan,1;1,1\"/>");

    EXPECT_FLOAT_EQ (binding->getSettings()->factor, 1.0f);
    EXPECT_EQ (binding->getSettings()->groupIndex, -1);
    EXPECT_EQ (binding->getSettings()->table.size(), 2u);
    // One message each for the factor, the group index and the table point with nan. The first two
    // fall back to 1 and -1, and the point is dropped, which leaves two of the three.
    EXPECT_EQ (services.messages.size(), 3);
}

TEST_F (QSBindingTest, ReReadWhileAnotherThreadTranslatesNeverGivesAMixedResult)
{
    auto element = qstest::treeFromXml ("<binding translation=\"table\" translationTable=\"0,0;1,10\"/>");
    QSBinding binding (&instrument);
    binding.setValueTree (element);

    // Both tables run from 0,0 to input 1, one up to 10 and the other up to 20, so the input 0.5
    // can give 5 or 10. Any other number would mean that parts of both tables were used together.
    std::atomic<bool> stop { false };
    std::atomic<int> translations { 0 }, wrong { 0 };

    std::thread audio (
        [&]
        {
            while (!stop.load())
            {
                // Copying is part of the test, because it reads the settings of a binding that the
                // main thread may be changing at the same moment.
                const auto copy = QSBinding (binding);
                const auto a = (double) binding.translate (0.5);
                const auto b = (double) copy.translate (0.5);

                // The two results are checked separately and not against each other. The element
                // may change between the copy and the next line, so a can come from the new table
                // while b still comes from the old one.
                if (!(a == 5.0 || a == 10.0) || !(b == 5.0 || b == 10.0))
                    ++wrong;

                ++translations;
            }
        });

    // Runs until both sides have done at least 2000 rounds, so the threads really overlap, and
    // gives up after a million writes if the other thread hardly gets to run. The texts alternate,
    // starting with the one not yet set, because setting an equal value would not make the binding
    // read again.
    for (int i = 0; (i < 2000 || translations.load() < 2000) && i < 1000000; ++i)
        element.setProperty (QSIdentifiers::translationTable, i % 2 == 0 ? "0,0;1,20" : "0,0;1,10", nullptr);

    stop = true;
    // The thread uses locals of this test by reference, so it has to end before they go out of
    // scope. Retired settings are released only after that, when no other thread can still be
    // reading them.
    audio.join();
    QSBinding::releaseRetiredSettings();

    EXPECT_EQ (wrong.load(), 0);
    // Without a single translation the count of wrong results would be 0 as well and prove
    // nothing.
    EXPECT_GT (translations.load(), 0);
}
