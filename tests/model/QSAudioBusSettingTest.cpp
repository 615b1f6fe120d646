/*
 * Checks how a bus element's attributes become output codes and volumes, and how its effects child
 * becomes effect settings. The first table fixes the codes of the target names, and the later
 * tests read the same codes back through a bus. A bus setting follows its element as it changes,
 * while a copy keeps its numbers but shares the element and the effect settings.
 */
#include "QSModelTestSupport.h"

#include "core/QSIdentifiers.h"
#include "processor/QSAudioBusSetting.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <ostream>

// One target name with its code when buses are accepted as targets and when they are not.
struct TargetCase
{
    const char* text;
    int withBuses;
    int withoutBuses;

    friend std::ostream& operator<< (std::ostream& os, const TargetCase& c) { return os << '"' << c.text << '"'; }
};

class QSOutputTarget : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P (QSOutputTarget, HasItsCode)
{
    EXPECT_EQ (QSAudioBusSetting::parseOutputTarget (GetParam().text, true), GetParam().withBuses);
    EXPECT_EQ (QSAudioBusSetting::parseOutputTarget (GetParam().text, false), GetParam().withoutBuses);
}

// 0 means no output and 1 the main output. Aux outputs 1 to 16 follow as 2 to 17 and buses 1 to 16
// as 18 to 33, so "bus_16" is 17 + 16 = 33. Case does not matter, but a leading space, a leading
// zero or a number out of range gives 0.
INSTANTIATE_TEST_SUITE_P (
    Table, QSOutputTarget,
    ::testing::Values (TargetCase { "MAIN_OUTPUT", 1, 1 }, TargetCase { "main_output", 1, 1 }, TargetCase { "Main_Output", 1, 1 },
                       TargetCase { "AUX_STEREO_OUTPUT_1", 2, 2 }, TargetCase { "aux_stereo_output_16", 17, 17 },
                       TargetCase { "AUX_STEREO_OUTPUT_17", 0, 0 }, TargetCase { "AUX_STEREO_OUTPUT_0", 0, 0 },
                       TargetCase { "AUX_STEREO_OUTPUT_01", 0, 0 }, TargetCase { "BUS_1", 18, 0 }, TargetCase { "bus_16", 33, 0 },
                       TargetCase { "BUS_17", 0, 0 }, TargetCase { " MAIN_OUTPUT", 0, 0 }, TargetCase { "", 0, 0 },
                       TargetCase { "NONE", 0, 0 }),
    qstest::PrintedCaseName());

namespace
{
juce::ValueTree busFromXml (const char* xml)
{
    return qstest::treeFromXml (xml);
}
} // namespace

TEST (QSAudioBusSetting, BusWithoutAttributesSendsNothing)
{
    // Declared before the bus so that it outlives it.
    juce::UndoManager undoManager;
    QSAudioBusSetting bus (nullptr, &undoManager, busFromXml ("<bus/>"));
    const auto values = bus.getMixValues();

    EXPECT_FLOAT_EQ (values.busVolume, 1.0f);

    // The defaults are no target and full volume, so setting a target alone is enough to make an
    // output heard.
    for (int i = 0; i < QSAudioBusSetting::numOutputs; ++i)
    {
        EXPECT_EQ (values.targets[(size_t) i], 0);
        EXPECT_FLOAT_EQ (values.volumes[(size_t) i], 1.0f);
    }

    // The missing effects child is created through the undo manager, empty.
    EXPECT_TRUE (bus.getEffectsElement().isValid());
    EXPECT_EQ (bus.getBusElement().getChildWithName (QSIdentifiers::effects), bus.getEffectsElement());
    EXPECT_TRUE (undoManager.canUndo());
    EXPECT_TRUE (bus.getEffectSettings().empty());
}

TEST (QSAudioBusSetting, ReadsLevelsAndTargetsAndRefusesBusTargets)
{
    QSAudioBusSetting bus (nullptr, nullptr,
                           busFromXml ("<bus busVolume=\"0.5\" output2Target=\"AUX_STEREO_OUTPUT_3\" output2Volume=\"0.5\""
                                       " output1Target=\"BUS_2\" output8Target=\"main_output\" output8Volume=\"0.75\"/>"));

    EXPECT_FLOAT_EQ (bus.getBusVolume(), 0.5f);
    // Attributes count from 1 and indices from 0: output2Target is index 1, and aux output 3 has
    // the code 4.
    EXPECT_EQ (bus.getOutputTarget (1), 4);
    EXPECT_FLOAT_EQ (bus.getBusVolume() * bus.getOutputVolume (1), 0.25f);
    // BUS_2 is a valid name elsewhere, but a bus cannot send to another bus.
    EXPECT_EQ (bus.getOutputTarget (0), 0);
    EXPECT_EQ (bus.getOutputTarget (7), 1);
    EXPECT_FLOAT_EQ (bus.getOutputVolume (7), 0.75f);
    // Indices past output8 or below zero give no target.
    EXPECT_EQ (bus.getOutputTarget (8), 0);
    EXPECT_EQ (bus.getOutputTarget (-1), 0);
}

TEST (QSAudioBusSetting, FollowsItsElementWhileACopyKeepsTheValuesItWasMadeWith)
{
    auto element = busFromXml ("<bus output1Target=\"MAIN_OUTPUT\" output1Volume=\"1\"/>");
    QSAudioBusSetting bus (nullptr, nullptr, element);
    // Copied before the element changes, so it must still show the first values afterwards.
    const QSAudioBusSetting copy (bus);

    element.setProperty (QSIdentifiers::output1Volume, 0.3, nullptr);
    element.setProperty (QSIdentifiers::output4Target, "AUX_STEREO_OUTPUT_16", nullptr);
    // A number given as text is converted, and a volume above 1 is not cut down.
    element.setProperty (QSIdentifiers::busVolume, "2", nullptr);

    EXPECT_FLOAT_EQ (bus.getOutputVolume (0), 0.3f);
    EXPECT_EQ (bus.getOutputTarget (3), 17);
    EXPECT_FLOAT_EQ (bus.getBusVolume(), 2.0f);

    EXPECT_FLOAT_EQ (copy.getOutputVolume (0), 1.0f);
    EXPECT_EQ (copy.getOutputTarget (0), 1);
    EXPECT_EQ (copy.getOutputTarget (3), 0);
    // Tree equality means the same underlying node, not just equal contents.
    EXPECT_EQ (copy.getBusElement(), element);
}

TEST (QSAudioBusSetting, MakesOneEffectSettingPerEffectChildSharedWithItsCopies)
{
    // The comment element between the effects gets no setting, so the notch is setting 1 although
    // it is child 2.
    QSAudioBusSetting bus (
        nullptr, nullptr,
        busFromXml ("<bus><effects><effect type=\"chorus\"/><comment/><effect type=\"notch\"/></effects></bus>"));
    const QSAudioBusSetting copy (bus);

    ASSERT_EQ (bus.getEffectSettings().size(), 2u);
    EXPECT_EQ (bus.getEffectSettings()[0]->type.load(), QSEffectSetting::chorus);
    EXPECT_EQ (bus.getEffectSettings()[1]->type.load(), QSEffectSetting::notch);
    EXPECT_EQ (copy.getEffectSettings()[0], bus.getEffectSettings()[0]);
}

// A change below the effects child also reaches the bus as a listener of its tree, which has to
// leave it alone without logging it as ignored.
TEST (QSAudioBusSetting, ChangesInsideItsEffectsAreLeftToTheEffectSettings)
{
    auto element = busFromXml ("<bus><effects><effect type=\"reverb\"/></effects></bus>");
    QSAudioBusSetting bus (nullptr, nullptr, element);

    // The first child is the effects element and its first child the reverb.
    element.getChild (0).getChild (0).setProperty (QSIdentifiers::roomSize, 0.9, nullptr);

    EXPECT_FLOAT_EQ (bus.getEffectSettings()[0]->roomSize.load(), 0.9f);
    EXPECT_TRUE (qstest::logLinesContaining ("QSAudioBusSetting ignored").isEmpty());
}

TEST (QSAudioBusSetting, VolumesThatAreNoFiniteNumberKeepTheirDefaultAndAreReported)
{
    qstest::RecordingLibraryServices services;
    QSAudioBusSetting bus (&services, nullptr, busFromXml ("<bus busVolume=\"nan\" output3Volume=\"-inf\"/>"));

    EXPECT_FLOAT_EQ (bus.getBusVolume(), 1.0f);
    EXPECT_FLOAT_EQ (bus.getOutputVolume (2), 1.0f);
    // One message for each of the two bad attributes.
    EXPECT_EQ (services.messages.size(), 2);
}
