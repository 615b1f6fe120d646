/*
 * Applies bindings to small presets and checks which attribute of which element ends up changed. A
 * typical test builds a fixture over a preset text, hands it binding attributes with an input
 * value, then finds the target again by its testId and reads the attribute, the undo history or
 * the log. Two tables hold the bulk of the cases, one for bindings that write a single attribute
 * and one for bindings that leave the tree alone. The button tests start from a changed value
 * attribute instead, so the instrument itself picks the state and runs its bindings. The logger is
 * shared between tests, so a test that changes its threshold puts it back at the end.
 */
#include "QSBindingTestSupport.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
using qstest::BindingFixture;

// Every target a writer can reach, marked with testId.
const char* const presetXml = R"(<QuorelSampler>
  <ui testId="ui" bgImage="a.png">
    <tab>
      <label testId="label" tags="pad"/>
      <labeled-knob testId="knob" minValue="0" maxValue="5" tags=" pad"/>
      <line testId="line" tags="pads"/>
      <menu testId="menu" tags="x,pad"/>
      <button testId="button"><state><binding testId="stateBinding" level="ui"/></state></button>
      <xyPad testId="pad"/>
      <image testId="image"/>
      <multiFrameImage testId="frames"/>
      <rectangle testId="rect"/>
    </tab>
    <keyboard><color testId="color"/></keyboard>
  </ui>
  <effects><effect testId="reverb" type="reverb"/><effect testId="limiter" type="limiter"/><effect testId="odd" type="Reverb"/></effects>
  <groups testId="groups">
    <group testId="g0" tags="drums"/>
    <group testId="g1" tags="drums,keys"><effects/></group>
    <group testId="g2"/>
  </groups>
  <tags><tag testId="drums" name="drums"/><tag testId="keys" name="keys"/></tags>
  <buses><bus testId="bus0"><effects><effect testId="busDelay" type="delay"/></effects></bus><bus testId="bus1"/></buses>
  <midi>
    <cc number="7"><binding testId="ccBinding"/></cc>
    <note testId="noteElement" note="60"><binding testId="noteBinding"/></note>
    <velocity><binding testId="velocityBinding"/></velocity>
  </midi>
  <modulators><lfo testId="lfo"/><envelope testId="envelope"/><random testId="random"/><midiCC testId="midiCC"/></modulators>
  <noteSequences><sequence testId="seq0" rate="1"/></noteSequences>
</QuorelSampler>)";

// One row of the write table. The binding text holds attributes only, without an element around
// them, value is the input before translation, and target is a testId in presetXml.
struct WriteCase
{
    const char* binding;
    double value;
    const char* target;
    // The level decides which attribute a parameter lands on. AMP_VOLUME writes modVolume on a
    // group but volume on the groups element, and PAN writes groupPan on the one and globalPan on
    // the other.
    const char* attribute;
    // The stored form, which can differ from value: 3.7 for SEQ_TRANSPOSE loses its fraction and
    // is stored as 3, and 2 for SEQ_LOOP_MODE is stored as the text reverse. Rows with fixed_value
    // pass 0 as input, and what arrives is their translationValue.
    const char* expected;
};

// Lets gtest print a row as its binding attributes in failure messages instead of as raw bytes.
// The operator has to stay in the namespace of WriteCase, because gtest finds it through
// argument-dependent lookup.
std::ostream& operator<< (std::ostream& out, const WriteCase& c)
{
    return out << c.binding;
}

class BindingWrites : public ::testing::TestWithParam<WriteCase>
{
};

// Every row builds its own fixture, so the undo count and the attributes start from the same state
// and no row sees what another one wrote.
TEST_P (BindingWrites, WriteOneAttributeAsOneUndoableAction)
{
    const auto& c = GetParam();
    BindingFixture fixture (presetXml);

    fixture.apply (c.binding, c.value);

    const auto target = fixture.byId (c.target);
    // An unknown testId stops the row here, since the property checks below would tell nothing
    // about an invalid tree.
    ASSERT_TRUE (target.isValid());
    const auto written = target[juce::Identifier (c.attribute)];

    // Doubles are compared as numbers, so their text formatting does not matter. SEQ_PLAYBACK_RATE
    // still needs its long expected text: 0.1 passes through a float on its way, and the widened
    // result is too far from the double 0.1 for EXPECT_DOUBLE_EQ. Other types are compared as
    // text, where a stored false reads as 0, which is what the ENABLED rows expect.
    if (written.isDouble())
        EXPECT_DOUBLE_EQ ((double) written, juce::String (c.expected).getDoubleValue());
    else
        EXPECT_EQ (written.toString(), juce::String (c.expected));

    // A count of 1 shows that the binding recorded a single change. It also depends on the fixture
    // loading its preset without leaving actions in the open transaction.
    EXPECT_EQ (fixture.undoManager.getNumActionsInCurrentTransaction(), 1);

    fixture.undoManager.undo();
    // After the undo the attribute may be gone, as busVolume is from bus0, or back at its earlier
    // value, as rate on seq0 goes from 4 back to 1 and bgImage from b.png back to a.png. Both
    // pass; the row fails when the attribute still holds the expected text.
    EXPECT_FALSE (target.hasProperty (juce::Identifier (c.attribute))
                  && target[juce::Identifier (c.attribute)].toString() == c.expected);
}

// Indexes count children from 0 in document order. In the tab, 0 is the label, 1 the knob, 4 the
// button and 8 the rectangle; in the midi section, 0 is the cc and 1 the note. Some rows give
// position in place of the named index, so position 1 at bus level reaches bus1. An element
// inserted into presetXml shifts the indexes behind it, and the rows here and in the table of
// missing targets have to move with it.
INSTANTIATE_TEST_SUITE_P (
    LevelTypeParameter, BindingWrites,
    ::testing::Values (
        WriteCase { R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0")", 0.5, "bus0", "busVolume", "0.5" },
        WriteCase { R"(level="bus" type="amp" parameter="output_2_volume" position="1")", 0.25, "bus1", "output2Volume", "0.25" },
        WriteCase { R"(level="bus" type="amp" parameter="OUTPUT_8_TARGET" busIndex="0")", 3, "bus0", "output8Target", "3" },
        WriteCase { R"(level="bus" type="amp" parameter="OUTPUT_4_TARGET" busIndex="0")", 2, "bus0", "output4Target", "2" },
        WriteCase { R"(level="bus" type="effect" parameter="FX_WET_LEVEL" busIndex="0" effectIndex="0")", 0.3, "busDelay",
                    "wetLevel", "0.3" },
        WriteCase { R"(level="group" type="amp" parameter="AMP_VOLUME" groupIndex="2")", 0.5, "g2", "modVolume", "0.5" },
        WriteCase { R"(level="group" type="general" parameter="ENABLED" position="2")", 0, "g2", "enabled", "0" },
        WriteCase { R"(level="group" type="amp" parameter="PAN" groupIndex="2")", -20, "g2", "groupPan", "-20" },
        WriteCase { R"(level="group" type="amp" parameter="ENV_RELEASE_CURVE" groupIndex="2")", 0.7, "g2", "releaseCurve",
                    "0.7" },
        WriteCase { R"(level="group" type="amp" parameter="SAMPLE_END" groupIndex="2")", 1000, "g2", "end", "1000" },
        WriteCase { R"(level="group" type="amp" parameter="OSCILLATOR_PLUCK_TYPE" groupIndex="2")", 1, "g2", "pluckType", "1" },
        WriteCase { R"(level="group" type="amp" parameter="OUTPUT_3_VOLUME" groupIndex="2")", 0.1, "g2", "output3Volume", "0.1" },
        WriteCase { R"(level="instrument" type="amp" parameter="AMP_VOLUME")", 0.5, "groups", "volume", "0.5" },
        WriteCase { R"(level="instrument" type="amp" parameter="PAN")", 50, "groups", "globalPan", "50" },
        WriteCase { R"(level="instrument" type="general" parameter="GLOBAL_TUNING")", -2, "groups", "globalTuning", "-2" },
        WriteCase { R"(level="instrument" type="amp" parameter="ENV_ATTACK")", 0.01, "groups", "attack", "0.01" },
        WriteCase { R"(level="instrument" type="effect" parameter="ENABLED" effectIndex="0")", 0, "reverb", "enabled", "0" },
        WriteCase { R"(level="instrument" type="effect" parameter="FX_REVERB_WET_LEVEL" position="0")", 0.4, "reverb", "wetLevel",
                    "0.4" },
        WriteCase { R"(level="instrument" type="effect" parameter="FX_THRESHOLD" effectIndex="1")", -3, "limiter", "threshold",
                    "-3" },
        WriteCase { R"(level="instrument" type="modulator" parameter="SHAPE" modulatorIndex="0")", 2, "lfo", "shape", "2" },
        WriteCase { R"(level="instrument" type="modulator" parameter="MOD_DELAY_TIME" modulatorIndex="1")", 0.2, "envelope",
                    "delayTime", "0.2" },
        WriteCase { R"(level="instrument" type="modulator" parameter="FREQUENCY" modulatorIndex="2")", 4, "random", "frequency",
                    "4" },
        WriteCase { R"(level="instrument" type="note_sequence" parameter="RATE" seqIndex="0")", 4, "seq0", "rate", "4" },
        WriteCase { R"(level="midi" type="note" parameter="ENABLED" midiElementIndex="1")", 0, "noteElement", "enabled", "0" },
        WriteCase { R"(level="midi" type="cc_binding" parameter="SEQ_TRANSPOSE" noteIndex="0" bindingIndex="0")", 3.7,
                    "ccBinding", "seqTranspose", "3" },
        WriteCase { R"(level="midi" type="note_binding" parameter="SEQ_PLAYBACK_RATE" midiElementIndex="1" bindingIndex="0")",
                    0.1, "noteBinding", "seqPlaybackRate", "0.100000001490116119384765625" },
        WriteCase { R"(level="midi" type="velocity_binding" parameter="SEQ_LOOP_MODE" bindingIndex="0")", 2, "velocityBinding",
                    "seqLoopMode", "reverse" },
        WriteCase { R"(level="midi" type="velocity_binding" parameter="SEQ_TRIGGER_BEHAVIOR" bindingIndex="0")", 1,
                    "velocityBinding", "seqTriggerBehavior", "off" },
        WriteCase {
            R"(level="midi" type="note_binding" parameter="SEQ_TRANSPOSE_WITH_ROOT_NOTE" midiElementIndex="1" bindingIndex="0")",
            48, "noteBinding", "seqTransposeWithRootNote", "48" },
        WriteCase { R"(level="tag" type="amp" parameter="TAG_VOLUME" identifier="keys")", 0.5, "keys", "volume", "0.5" },
        WriteCase { R"(level="tag" type="general" parameter="AMP_VOLUME" identifier="drums")", 0.25, "drums", "volume", "0.25" },
        WriteCase { R"(level="tag" type="amp" parameter="TAG_POLYPHONY" identifier="drums")", 2, "drums", "polyphony", "2" },
        WriteCase { R"(level="tag" type="amp" parameter="TAG_ENABLED" identifier="drums")", 0, "drums", "enabled", "0" },
        WriteCase { R"(level="ui" type="control" parameter="VALUE" controlIndex="1")", 2.5, "knob", "value", "2.5" },
        WriteCase { R"(level="ui" type="labeled_knob" parameter="max_value" position="1")", 8, "knob", "maxValue", "8" },
        WriteCase { R"(level="ui" type="control" parameter="VISIBLE" controlIndex="2")", 0, "line", "visible", "0" },
        WriteCase { R"(level="ui" type="control" parameter="X2" controlIndex="2")", 10, "line", "x2", "10" },
        WriteCase { R"(level="ui" type="control" parameter="TEXT" controlIndex="0")", 1, "label", "text", "1" },
        WriteCase { R"(level="ui" type="control" parameter="HIGHLIGHTED_TEXT_COLOR" controlIndex="3")", 1, "menu",
                    "highlightedTextColor", "1" },
        WriteCase { R"(level="ui" type="control" parameter="ENABLED" controlIndex="3")", 0, "menu", "enabled", "0" },
        WriteCase { R"(level="ui" type="control" parameter="Y_VALUE" controlIndex="5")", 0.75, "pad", "yValue", "0.75" },
        WriteCase { R"(level="ui" type="control" parameter="OPACITY" controlIndex="6")", 0.5, "image", "opacity", "0.5" },
        WriteCase { R"(level="ui" type="control" parameter="PLAYBACK_MODE" controlIndex="7")", 1, "frames", "playbackMode", "1" },
        WriteCase { R"(level="ui" type="control" parameter="HEIGHT" controlIndex="8")", 40, "rect", "height", "40" },
        WriteCase {
            R"(level="ui" type="button_state_binding" parameter="ENABLED" controlIndex="4" stateIndex="0" bindingIndex="0")", 0,
            "stateBinding", "enabled", "0" },
        WriteCase {
            R"(level="ui" type="keyboard_color" parameter="COLOR" colorIndex="0" translation="fixed_value" translationValue="#ff0000")",
            0, "color", "color", "#ff0000" },
        WriteCase { R"(level="ui" type="general" parameter="BG_IMAGE" translation="fixed_value" translationValue="b.png")", 0,
                    "ui", "bgImage", "b.png" }),
    qstest::PrintedCaseName());

struct NoWriteCase
{
    const char* binding;
    // Names the rule that keeps the binding from writing. It is not compared with anything, but it
    // is what identifies the row in test output.
    const char* reason;
};

// Prints the reason and not the attributes, so a failing row states the broken rule directly.
std::ostream& operator<< (std::ostream& out, const NoWriteCase& c)
{
    return out << c.reason;
}

class BindingsWithoutTarget : public ::testing::TestWithParam<NoWriteCase>
{
};

TEST_P (BindingsWithoutTarget, LeaveTheTreeAsItWas)
{
    BindingFixture fixture (presetXml);
    // Taken after the fixture is built, because loading adds to the tree itself: groups receive an
    // effects child that the preset text does not show.
    const auto before = fixture.root().toXmlString();

    fixture.apply (GetParam().binding, 0.5);

    // Comparing the whole tree as text also catches a write to a wrong element or an added child,
    // which a look at the intended target alone would miss.
    EXPECT_EQ (fixture.root().toXmlString(), before);
    // Equal text could still hide a recorded action without visible effect, so the undo history
    // has to be empty as well.
    EXPECT_FALSE (fixture.undoManager.canUndo());
}

// Many rows differ from a working binding in one detail, such as Bus for bus, busIndex 5 for 0 or
// identifier drum for drums, so that the stated reason is the one that stops the write. Others
// point at an element that exists but is of the wrong kind: effect 2 has the type Reverb with a
// capital letter, modulator 3 is a midiCC, midi element 0 is a cc where a note is asked for, and
// control 3 is a menu where a button is asked for. Keep new rows to one deviation each.
INSTANTIATE_TEST_SUITE_P (
    MissingTargets, BindingsWithoutTarget,
    ::testing::Values (
        NoWriteCase { R"(level="Bus" type="amp" parameter="BUS_VOLUME" busIndex="0")", "level names are case-sensitive" },
        NoWriteCase { R"(type="amp" parameter="BUS_VOLUME" busIndex="0")", "no level" },
        NoWriteCase { R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" enabled="false")", "disabled" },
        NoWriteCase { R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="5")", "no such bus" },
        NoWriteCase { R"(level="bus" type="effect" parameter="FX_WET_LEVEL" busIndex="1" effectIndex="0")",
                      "bus without effects" },
        NoWriteCase { R"(level="bus" type="amp" parameter="PAN" busIndex="0")", "name the bus does not know" },
        NoWriteCase { R"(level="group" type="amp" parameter="AMP_VOLUME")", "no group index and no tags" },
        NoWriteCase { R"(level="instrument" type="amp" parameter="ENABLED")", "ENABLED selects nothing on the instrument" },
        NoWriteCase { R"(level="instrument" type="amp" parameter="GROUP_TUNING")",
                      "GROUP_TUNING selects nothing on the instrument" },
        NoWriteCase { R"(level="instrument" type="effect" parameter="FX_OUTPUT_LEVEL" effectIndex="1")",
                      "limiter has no output level" },
        NoWriteCase { R"(level="instrument" type="effect" parameter="ENABLED" effectIndex="2")",
                      "effect types are case-sensitive" },
        NoWriteCase { R"(level="instrument" type="modulator" parameter="FREQUENCY" modulatorIndex="3")",
                      "midiCC modulators take nothing" },
        NoWriteCase { R"(level="midi" type="note" parameter="ENABLED" midiElementIndex="0")", "a cc is not a note" },
        NoWriteCase { R"(level="midi" type="cc_binding" parameter="ENABLED" midiElementIndex="1" bindingIndex="0")",
                      "a note is not a cc" },
        NoWriteCase {
            R"(level="midi" type="note_binding" parameter="SEQ_FOLLOW_GLOBAL_TEMPO" midiElementIndex="1" bindingIndex="0")",
            "no writer follows the tempo flag" },
        NoWriteCase { R"(level="tag" type="amp" parameter="TAG_VOLUME" identifier="drum")", "no such tag" },
        NoWriteCase { R"(level="tag" type="effect" parameter="TAG_VOLUME" identifier="drums")",
                      "tags take amp and general only" },
        NoWriteCase { R"(level="ui" type="control" parameter="TEXT" controlIndex="1")", "a knob has no text" },
        NoWriteCase { R"(level="ui" type="control" parameter="VALUE" controlIndex="40")", "no such child" },
        NoWriteCase {
            R"(level="ui" type="button_state_binding" parameter="ENABLED" controlIndex="3" stateIndex="0" bindingIndex="0")",
            "a menu is not a button" },
        NoWriteCase { R"(level="ui" type="keyboard_color" parameter="TEXT" colorIndex="0")", "a colour has no text" },
        NoWriteCase { R"(level="ui" type="unknown" parameter="VALUE" controlIndex="1")", "no type" }),
    qstest::PrintedCaseName());

TEST (BindingApplication, BooleanTargetsReceiveBooleans)
{
    BindingFixture fixture (presetXml);

    fixture.apply (R"(level="instrument" type="effect" parameter="ENABLED" effectIndex="0")", 0.0);
    // An input of 0.25 has to switch the group on. A conversion that went through an integer first
    // would turn it into 0 and switch the group off.
    fixture.apply (R"(level="group" type="amp" parameter="ENABLED" groupIndex="2")", 0.25);

    // The stored type is checked on its own, because an integer or double 0 would convert to false
    // just as well and pass the next line.
    EXPECT_TRUE (fixture.byId ("reverb")[QSIdentifiers::enabled].isBool());
    EXPECT_FALSE ((bool) fixture.byId ("reverb")[QSIdentifiers::enabled]);
    EXPECT_TRUE ((bool) fixture.byId ("g2")[QSIdentifiers::enabled]);
}

TEST (BindingApplication, AnEqualValueRecordsNoUndoAction)
{
    BindingFixture fixture (presetXml);
    const juce::String binding = R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0")";

    fixture.apply (binding, 0.5);
    // Starts a new transaction so that the count below covers the second write alone. Without this
    // line the action of the first write would still be in the current transaction and the count
    // would be 1.
    fixture.undoManager.beginNewTransaction();
    fixture.apply (binding, 0.5);

    EXPECT_EQ (fixture.undoManager.getNumActionsInCurrentTransaction(), 0);
}

// Index 1 and the tag drums both select g1, g0 is reached through the tag only, and g2 through
// neither. The two expected actions are one for g0 and one for g1.
TEST (BindingApplication, GroupIndexAndSharedTagWriteEachGroupOnce)
{
    BindingFixture fixture (presetXml);

    fixture.apply (R"(level="group" type="amp" parameter="AMP_VOLUME" groupIndex="1" tags="drums")", 0.5);

    EXPECT_EQ (fixture.byId ("g0")[QSIdentifiers::modVolume].toString(), "0.5");
    EXPECT_EQ (fixture.byId ("g1")[QSIdentifiers::modVolume].toString(), "0.5");
    EXPECT_FALSE (fixture.byId ("g2").hasProperty (QSIdentifiers::modVolume));
    // A group keeps volume and modVolume apart, and the binding may touch only the second.
    EXPECT_FALSE (fixture.byId ("g1").hasProperty (QSIdentifiers::volume));
    EXPECT_EQ (fixture.undoManager.getNumActionsInCurrentTransaction(), 2);
}

TEST (BindingApplication, GroupEffectOnAGroupWithoutEffectsAddsAnEmptyOneUndoably)
{
    BindingFixture fixture (presetXml);
    // This handle refers to the live node, so the child counts below follow later changes. The
    // temporary copy made from it shares the same node and merely allows a change through a const
    // handle.
    const auto group = fixture.byId ("g2");

    // The group model gives every group an <effects> child without undo; take it away so the
    // binding meets a group without one.
    juce::ValueTree (group).removeAllChildren (nullptr);
    ASSERT_EQ (group.getNumChildren(), 0);

    // The new effects child is empty, so effectIndex 0 finds nothing and the 0.5 is stored
    // nowhere; the added child is the only change. A bus behaves differently: the row for a bus
    // without effects expects its tree to stay unchanged.
    fixture.apply (R"(level="group" type="effect" parameter="FX_MIX" groupIndex="2" effectIndex="0")", 0.5);

    ASSERT_EQ (group.getNumChildren(), 1);
    EXPECT_TRUE (group.getChild (0).hasType (QSIdentifiers::effects));
    EXPECT_EQ (group.getChild (0).getNumChildren(), 0);

    // The children were removed with a null undo manager, so that step is not in the history. One
    // undo takes away the added child and does not bring the original one back.
    fixture.undoManager.undo();
    EXPECT_EQ (group.getNumChildren(), 0);
}

TEST (BindingApplication, UiControlsChosenByTagMatchWholePiecesOnly)
{
    BindingFixture fixture (presetXml);

    // There is no controlIndex, so the tag alone selects the controls. The tags attribute is split
    // at commas and the pieces are compared untrimmed: "x,pad" gives x and pad, which is why the
    // menu is hit.
    fixture.apply (R"(level="ui" type="control" parameter="VISIBLE" tags="pad")", 0.0);

    EXPECT_TRUE (fixture.byId ("label").hasProperty (QSIdentifiers::visible));
    EXPECT_TRUE (fixture.byId ("menu").hasProperty (QSIdentifiers::visible));
    EXPECT_FALSE (fixture.byId ("knob").hasProperty (QSIdentifiers::visible)) << "\" pad\" has a leading blank";
    EXPECT_FALSE (fixture.byId ("line").hasProperty (QSIdentifiers::visible)) << "pads is not pad";
}

TEST (BindingApplication, WritingAControlValueRunsThatControlsBindings)
{
    BindingFixture fixture (R"(<QuorelSampler><ui><tab>
        <control testId="first"/>
        <control testId="second" minValue="0" maxValue="1">
          <binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0"/>
        </control>
      </tab></ui><buses><bus testId="bus"/></buses></QuorelSampler>)");

    // Index 1 is the second control, the only one with a binding inside, so a wrong index would
    // leave the bus without a volume. Writing the value makes the instrument run that inner
    // binding with 0.75, and with no translation set the same number arrives at the bus.
    fixture.apply (R"(level="ui" type="control" parameter="VALUE" controlIndex="1")", 0.75);

    EXPECT_EQ (fixture.byId ("bus")[QSIdentifiers::busVolume].toString(), "0.75");
}

TEST (BindingApplication, FixedDecibelTextReachesTheInstrumentVolumeAndTheLog)
{
    BindingFixture fixture (presetXml);
    // The threshold has to change before the binding is applied, since a line that is filtered out
    // when it is logged cannot be found afterwards.
    QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);

    fixture.apply (R"(level="instrument" type="amp" parameter="AMP_VOLUME" translation="fixed_value" translationValue="-6dB")",
                   0.3);

    EXPECT_EQ (fixture.byId ("groups")[QSIdentifiers::volume].toString(), "-6dB");
    // The tree keeps the text as it was written, and the instrument converts it to a gain: 10 to
    // the power of -6/20 is about 0.501. The input 0.3 shows up only in the log line.
    EXPECT_NEAR (fixture.instrument.getVolume(), 0.501f, 0.001f);
    EXPECT_FALSE (qstest::logLinesContaining ("Translation: 0.3 ----> -6dB").isEmpty());
    // The logger outlives the test, so a debug threshold left behind would affect later ones. Only
    // EXPECT checks stand before this line, and a failed one does not skip it; an ASSERT would.
    QSLogger::getInstance()->setThreshold (QSLogger::defaultThreshold);
}

TEST (BindingApplication, DisabledBindingIsNotEvenLogged)
{
    BindingFixture fixture (presetXml);
    QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);

    fixture.apply (R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" enabled="false")", 0.123);
    // Two different inputs keep the log lines apart. The disabled binding stops before its input
    // is translated. This one names an unknown level but is enabled, so it is translated and
    // logged although no target is found for it.
    fixture.apply (R"(level="Bus" type="amp" parameter="BUS_VOLUME" busIndex="0")", 0.456);

    EXPECT_TRUE (qstest::logLinesContaining ("Translation: 0.123").isEmpty());
    EXPECT_FALSE (qstest::logLinesContaining ("Translation: 0.456 ----> 0.456").isEmpty());
    QSLogger::getInstance()->setThreshold (QSLogger::defaultThreshold);
}

TEST (BindingApplication, UnknownTagIsLoggedAtDebugLevel)
{
    BindingFixture fixture (presetXml);
    QSLogger::getInstance()->setThreshold (QSLogger::levelDebug);

    // No tag in presetXml is called strings, so the lookup by identifier misses and the debug log
    // carries the name that was asked for.
    fixture.apply (R"(level="tag" type="amp" parameter="TAG_VOLUME" identifier="strings")", 0.5);

    EXPECT_FALSE (qstest::logLinesContaining ("Couldn't find tag: strings").isEmpty());
    QSLogger::getInstance()->setThreshold (QSLogger::defaultThreshold);
}

TEST (BindingApplication, LinearTranslationUsesTheCallersInputRange)
{
    BindingFixture fixture (presetXml);

    // The input is the top of the range 0 to 127 passed along with it, and (127 - 0) / 127 maps to
    // the output maximum 1. Measured against a range of 0 to 1 the same input would give 127,
    // because the linear translation does not clamp.
    fixture.apply (
        R"(level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" translation="linear" translationOutputMin="0" translationOutputMax="1")",
        127, 0.0f, 127.0f, BindingSource::controller, 7);

    EXPECT_EQ ((double) fixture.byId ("bus0")[QSIdentifiers::busVolume], 1.0);
}

// The numbers have to agree with the codes that QSBinding reads back from these texts, such as
// forward 1, random_no_repeat 4, on 0 and off 1. Changing one side alone would make a written
// value mean another mode when it is read again.
TEST (BindingApplication, LoopModeAndTriggerWritesAreTextsTheReaderUnderstands)
{
    BindingFixture fixture (presetXml);
    const auto element = fixture.byId ("velocityBinding");
    const juce::String loop = R"(level="midi" type="velocity_binding" parameter="SEQ_LOOP_MODE" bindingIndex="0")";
    const juce::String trigger = R"(level="midi" type="velocity_binding" parameter="SEQ_TRIGGER_BEHAVIOR" bindingIndex="0")";

    // Code 0 is once, and 9, which belongs to no mode, falls back to it. Code 2, reverse, is
    // covered by the write table.
    const std::pair<double, const char*> loopCases[] = { { 1, "forward" },
                                                         { 3, "random" },
                                                         { 4, "random_no_repeat" },
                                                         { 0, "once" },
                                                         { 9, "once" } };

    for (const auto& [value, text] : loopCases)
    {
        fixture.apply (loop, value);
        EXPECT_EQ (element[QSIdentifiers::seqLoopMode].toString(), text) << value;
    }

    fixture.apply (trigger, 0);
    EXPECT_EQ (element[QSIdentifiers::seqTriggerBehavior].toString(), "on");
    fixture.apply (trigger, 2);
    EXPECT_EQ (element[QSIdentifiers::seqTriggerBehavior].toString(), "midi_key");
}

//==============================================================================
const char* const buttonXml = R"(<QuorelSampler>
  <ui><tab>
    <button testId="button">
      <state><binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" translation="linear" translationOutputMin="0" translationOutputMax="30" translationReversed="true"/></state>
      <state/><state/>
      <state><binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0"/></state>
    </button>
    <button testId="mixed">
      <state/>
      <label/>
      <state><binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0" translation="linear" translationOutputMin="0" translationOutputMax="10"/></state>
    </button>
  </tab></ui>
  <buses><bus testId="bus"/></buses>
</QuorelSampler>)";

TEST (ButtonStates, ValueZeroOfFourStatesAppliesTheFirstInTheRangeZeroToThree)
{
    BindingFixture fixture (buttonXml);

    // No binding is applied by hand here: the instrument reacts to the changed value attribute,
    // takes 0 as the index of the state and passes the value on to the bindings in it.
    fixture.byId ("button").setProperty (QSIdentifiers::value, 0, nullptr);

    // Reversed, 0 becomes 3 = the top of the range, which maps to 30.
    EXPECT_EQ ((double) fixture.byId ("bus")[QSIdentifiers::busVolume], 30.0);
}

TEST (ButtonStates, ValuePastTheLastStateAppliesNothing)
{
    BindingFixture fixture (buttonXml);

    // The states have the indexes 0 to 3, so 4 is one too many. The first and the last state both
    // write busVolume, so clamping the index or wrapping it round would leave a volume on the bus
    // and be noticed.
    fixture.byId ("button").setProperty (QSIdentifiers::value, 4, nullptr);

    EXPECT_FALSE (fixture.byId ("bus").hasProperty (QSIdentifiers::busVolume));
}

TEST (ButtonStates, OnlyStateChildrenAreCounted)
{
    BindingFixture fixture (buttonXml);

    // The label between the two states is left out of both the index and the range. Value 1
    // therefore means the second state, and 1 in the range 0 to 1 maps to 10; with the label
    // counted, index 1 would not be a state at all.
    fixture.byId ("mixed").setProperty (QSIdentifiers::value, 1, nullptr);

    EXPECT_EQ ((double) fixture.byId ("bus")[QSIdentifiers::output1Volume], 10.0) << "value 1 in the range 0..1";
}

TEST (BindingApplication, ApplyBindingsOfSkipsOtherChildren)
{
    BindingFixture fixture (buttonXml);
    const auto before = fixture.root().toXmlString();

    // Only bindings directly below the given element are applied. The children of this button are
    // states and a label, and its one binding sits a level deeper inside a state, so the call has
    // nothing to do.
    fixture.instrument.applyBindingsOf (fixture.byId ("mixed"), 1.0f, 0.0f, 1.0f);

    EXPECT_EQ (fixture.root().toXmlString(), before);
}
} // namespace
