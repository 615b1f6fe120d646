/*
 * Checks how a loaded instrument numbers the controls of its first tab and turns their values into
 * bus attributes. Each test loads inline XML through the fixture, and most then set a property on
 * a control's tree. No apply call is needed for that: the instrument reacts to the property
 * change, runs the bindings below the control, and the test reads the result back from the bus
 * element. Every test builds its own fixture, so no state passes between them.
 */
#include "QSBindingTestSupport.h"

#include "core/QSIdentifiers.h"

#include <gtest/gtest.h>

namespace
{
using qstest::BindingFixture;

// The knob, the menu and each pad axis write to a different attribute of the one bus, so their
// results can't mask each other. The order of the elements matters: the numbers expected below
// depend on the label coming first and on the line standing between knob and menu.
const char* const tabXml = R"(<QuorelSampler>
  <ui><tab>
    <label testId="label"/>
    <labeled-knob testId="knob" minValue="0" maxValue="5">
      <binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0" translation="linear" translationOutputMin="0" translationOutputMax="1"/>
    </labeled-knob>
    <line testId="line"/>
    <menu testId="menu" minValue="0" maxValue="2">
      <option><binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0" translation="fixed_value" translationValue="first"/></option>
      <option><binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0" translation="fixed_value" translationValue="second"/></option>
      <label/>
    </menu>
    <xyPad testId="pad">
      <x><binding level="bus" type="amp" parameter="OUTPUT_2_VOLUME" busIndex="0"/></x>
      <y><binding level="bus" type="amp" parameter="OUTPUT_3_VOLUME" busIndex="0"/></y>
    </xyPad>
  </tab>
  <tab><control testId="otherTab"/></tab></ui>
  <buses><bus testId="bus"/></buses>
</QuorelSampler>)";

// An attribute that was never written comes back as a void var, which reads as 0.0 or as empty
// text. The expected values are therefore non-zero or non-empty, so that a binding that didn't run
// fails the test.
juce::var busAttribute (const BindingFixture& fixture, const juce::Identifier& attribute)
{
    return fixture.byId ("bus")[attribute];
}

TEST (ControlBindings, IndexCountsEveryChildAndControlNumbersOnlyControllableOnes)
{
    BindingFixture fixture (tabXml);
    auto& instrument = fixture.instrument;

    // The label takes 0 in both counts. The line takes _index 2 but no control number, so the menu
    // has _index 3 and control number 2.
    EXPECT_EQ ((int) fixture.byId ("knob")[QSIdentifiers::_index], 1);
    EXPECT_EQ ((int) fixture.byId ("line")[QSIdentifiers::_index], 2);
    EXPECT_EQ ((int) fixture.byId ("menu")[QSIdentifiers::_index], 3);
    EXPECT_EQ (instrument.getControlIndex (fixture.byId ("knob")), 1);
    EXPECT_EQ (instrument.getControlIndex (fixture.byId ("line")), -1);
    EXPECT_EQ (instrument.getControlIndex (fixture.byId ("menu")), 2);
    EXPECT_EQ (instrument.getControlIndex (fixture.byId ("otherTab")), -1);
    EXPECT_EQ (instrument.getControlByIndex (2), fixture.byId ("menu"));
    EXPECT_FALSE (instrument.getControlByIndex (9).isValid());
    EXPECT_EQ (instrument.getControlBindings (1)->size(), 1);
    EXPECT_EQ (instrument.getControlBindings (0)->size(), 0);
    EXPECT_FALSE (fixture.byId ("otherTab").hasProperty (QSIdentifiers::_index));
}

TEST (ControlBindings, KnobValueIsTranslatedFromItsCurrentRange)
{
    BindingFixture fixture (tabXml);
    auto knob = fixture.byId ("knob");

    knob.setProperty (QSIdentifiers::value, 2.5, nullptr);
    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::busVolume), 0.5);

    // With the new maximum, 2.0 gives 2 / 10 = 0.2; the range from load time would give 2 / 5 =
    // 0.4.
    knob.setProperty (QSIdentifiers::maxValue, 10, nullptr);
    knob.setProperty (QSIdentifiers::value, 2.0, nullptr);
    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::busVolume), 0.2);
}

TEST (ControlBindings, MenuValuesChooseOptionsByPosition)
{
    BindingFixture fixture (tabXml);
    auto menu = fixture.byId ("menu");

    // Positions count from 1, and 0 picks the first option too. The expected text alternates, so a
    // result left over from the step before can't pass.
    const std::pair<int, const char*> cases[] = { { 2, "second" }, { 0, "first" }, { 2, "second" }, { 1, "first" } };

    for (const auto& [value, expected] : cases)
    {
        menu.setProperty (QSIdentifiers::value, value, nullptr);
        EXPECT_EQ (busAttribute (fixture, QSIdentifiers::output1Volume).toString(), expected) << value;
    }

    // The menu's third child is the label, so 3 lands on it. The bus keeps "first" from the value
    // 1 above; falling back to the last option would show "second".
    menu.setProperty (QSIdentifiers::value, 3, nullptr);
    menu.setProperty (QSIdentifiers::value, 4, nullptr);
    EXPECT_EQ (busAttribute (fixture, QSIdentifiers::output1Volume).toString(), "first")
        << "a label and a position past the end apply nothing";
}

TEST (ControlBindings, XyPadAxesApplyTheirOwnBindings)
{
    BindingFixture fixture (tabXml);
    auto pad = fixture.byId ("pad");

    // The two values differ so that swapped axes would be noticed.
    pad.setProperty (QSIdentifiers::xValue, 0.25, nullptr);
    pad.setProperty (QSIdentifiers::yValue, 0.75, nullptr);

    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::output2Volume), 0.25);
    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::output3Volume), 0.75);
}

TEST (ControlBindings, MultiStateKnobRunsTheChosenStateThenItsOwnBindings)
{
    BindingFixture fixture (R"(<QuorelSampler><ui><tab>
      <control testId="knob" valueType="multi_state" minValue="0" maxValue="2">
        <state/>
        <state><binding level="bus" type="amp" parameter="OUTPUT_1_VOLUME" busIndex="0"/></state>
        <state/>
        <binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0"/>
      </control></tab></ui><buses><bus testId="bus"/></buses></QuorelSampler>)");

    // States count from 0, unlike menu options, so 1 picks the middle state. Neither binding has a
    // translation, and the value arrives as 1.0 rather than being scaled to 0.5 by the range 0 to
    // 2.
    fixture.byId ("knob").setProperty (QSIdentifiers::value, 1, nullptr);

    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::output1Volume), 1.0);
    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::busVolume), 1.0);
    // The knob itself was set without an undo manager, so the two actions are the two bus writes,
    // both in one transaction.
    EXPECT_EQ (fixture.undoManager.getNumActionsInCurrentTransaction(), 2);
}

TEST (ControlBindings, ReapplyingRunsEveryControlWithItsStoredValue)
{
    BindingFixture fixture (tabXml);
    fixture.byId ("knob").setProperty (QSIdentifiers::value, 5, nullptr);
    fixture.byId ("menu").setProperty (QSIdentifiers::value, 2, nullptr);
    auto bus = fixture.byId ("bus");
    bus.removeAllProperties (nullptr);
    // Wiping the bus also removed its testId, without which busAttribute can't find it.
    bus.setProperty (qstest::testId, "bus", nullptr);

    fixture.instrument.reapplyAllControlValues();

    EXPECT_DOUBLE_EQ ((double) busAttribute (fixture, QSIdentifiers::busVolume), 1.0);
    EXPECT_EQ (busAttribute (fixture, QSIdentifiers::output1Volume).toString(), "second");
    EXPECT_EQ ((double) fixture.byId ("knob")[QSIdentifiers::value], 5.0);
}

TEST (ControlBindings, UnloadEmptiesTheTable)
{
    BindingFixture fixture (tabXml);

    fixture.instrument.unloadPreset();

    // The knob's entry held one binding before. After unloading, the lookup still returns a list
    // that can be dereferenced, but an empty one.
    EXPECT_EQ (fixture.instrument.getControlBindings (1)->size(), 0);
}

TEST (ControlBindings, UiElementIndexFillsMissingIndicesPerTab)
{
    BindingFixture fixture (tabXml);
    const auto other = fixture.byId ("otherTab");

    // Loading left this element without an _index. The call works it out within the element's own
    // tab, hence 0, and stores it in the node that the const handle shares.
    EXPECT_EQ (fixture.instrument.getUiElementIndex (other), 0);
    EXPECT_EQ ((int) other[QSIdentifiers::_index], 0);
    EXPECT_EQ (fixture.instrument.getUiElementIndex (juce::ValueTree ("loose")), -1);
}
} // namespace
