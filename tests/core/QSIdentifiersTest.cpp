/*
 * Checks a table of shared identifiers from two sides: through its list of groups, where counts,
 * uniqueness and positions are verified, and through the named constants, whose text must match
 * exactly. Both the groups and the names inside them are found by index, so reordering breaks
 * these tests as surely as a missing name. A separate list of tempo names is checked the same way,
 * by size and by position.
 */
#include "core/QSIdentifiers.h"

#include <gtest/gtest.h>

#include <set>

TEST (QSIdentifiers, TableHas813DistinctNamesInGroupsOfTheGivenSizes)
{
    // The sizes add up to 813, and 512 is four controller ranges of 128. A new identifier needs
    // its group's entry raised here.
    const std::vector<size_t> expectedSizes { 27, 82, 17, 18, 11, 26, 7, 10, 10, 53, 512, 21, 19 };
    const auto& groups = QSIdentifiers::getIdentifierGroups();
    // Stops the test on a mismatch, because the loop indexes expectedSizes by group number.
    ASSERT_EQ (groups.size(), expectedSizes.size());

    std::set<juce::String> texts;
    size_t total = 0;

    for (size_t i = 0; i < groups.size(); ++i)
    {
        EXPECT_EQ (groups[i].identifiers.size(), expectedSizes[i]) << groups[i].title;
        total += groups[i].identifiers.size();

        for (const auto& id : groups[i].identifiers)
            texts.insert (id.toString());
    }

    EXPECT_EQ (total, (size_t) QSIdentifiers::numIdentifiers);
    // The set drops repeats, so a name used in two different groups also makes this count fall
    // short.
    EXPECT_EQ (texts.size(), (size_t) QSIdentifiers::numIdentifiers) << "a name appears twice";
}

TEST (QSIdentifiers, RuntimeIdentifierEqualsTheConstant)
{
    const juce::Identifier built { juce::String ("loop") + "Start" };
    EXPECT_EQ (built, QSIdentifiers::loopStart);
    // Equal text shares one pooled string, so even a name joined at run time has the constant's
    // address.
    EXPECT_EQ (built.getCharPointer().getAddress(), QSIdentifiers::loopStart.getCharPointer().getAddress());
}

TEST (QSIdentifiers, HyphenatedAndCamelCaseKnobAreTwoNames)
{
    EXPECT_EQ (QSIdentifiers::labeled_knob.toString(), "labeled-knob");
    EXPECT_EQ (QSIdentifiers::labeledKnob.toString(), "labeledKnob");
    EXPECT_NE (QSIdentifiers::labeled_knob, QSIdentifiers::labeledKnob);
    EXPECT_NE (QSIdentifiers::_tuningSclFile, QSIdentifiers::tuningSclFile);
}

TEST (QSIdentifiers, ControllerRangesFollowTheRule)
{
    EXPECT_EQ (QSIdentifiers::onLoCC[0].toString(), "onLoCC0");
    EXPECT_EQ (QSIdentifiers::onHiCC[7].toString(), "onHiCC7");
    EXPECT_EQ (QSIdentifiers::loCC[64].toString(), "loCC64");
    EXPECT_EQ (QSIdentifiers::hiCC[127].toString(), "hiCC127");

    // The ranges lie end to end, so hiCC starts at 384 and hiCC127 is entry 511, the last.
    const auto& ranges = QSIdentifiers::getIdentifierGroups()[10].identifiers;
    EXPECT_EQ (ranges.front().toString(), "onLoCC0");
    EXPECT_EQ (ranges[128].toString(), "onHiCC0");
    EXPECT_EQ (ranges[256].toString(), "loCC0");
    EXPECT_EQ (ranges.back().toString(), "hiCC127");
}

TEST (QSIdentifiers, BusTargetsAndVolumesAreIndexedFromOutputOne)
{
    // The index counts from zero but the name from one: index 7 gives output8Volume.
    EXPECT_EQ (QSIdentifiers::outputTargets[0].toString(), "output1Target");
    EXPECT_EQ (QSIdentifiers::outputVolumes[7].toString(), "output8Volume");
}

TEST (TempoDivisionNames, TwentyOneNamesShortestFirst)
{
    ASSERT_EQ (tempoDivisionNames.size(), 21);
    EXPECT_EQ (tempoDivisionNames[0], "1/64 triplet");
    EXPECT_EQ (tempoDivisionNames[13], "1/4");
    EXPECT_EQ (tempoDivisionNames[17], "1 triplet");
    EXPECT_EQ (tempoDivisionNames[19], "1");
    EXPECT_EQ (tempoDivisionNames[20], "1/1 dotted");
}
