/*
 * Checks the per-step store of modulation entries: its sizing, filling, searching, merging and
 * emptying, and how an entry's mode changes a parameter value. Entries come from makeEntry, go
 * into a step, and are read back from the step's slots or through findModulation, which answers
 * from separately recorded targets. Lookups take type before level, so 5, 3 in a query matches
 * makeEntry's level 3 and type 5.
 */
#include "engine/QSModulationData.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

namespace
{
QSModulationEntry makeEntry (int parameter, int groupIndex = -1, int effectIndex = -1, std::initializer_list<int> tags = {},
                             int mode = QSModulationEntry::set, double value = 0.0)
{
    QSModulationEntry entry;
    entry.level = 3;
    entry.type = 5;
    entry.parameter = parameter;
    entry.groupIndex = groupIndex;
    entry.effectIndex = effectIndex;

    for (auto tag : tags)
        entry.tags[(size_t) entry.numTags++] = tag;

    entry.mode = mode;
    entry.value = value;
    return entry;
}
} // namespace

// A negative step count also voids the capacity: 4 is passed and 0 reported. On data that already
// has steps, a negative resize leaves the 2 steps in place.
TEST (QSModulationData, NegativeSizesLeaveItEmpty)
{
    QSModulationData data (-1, 4);
    EXPECT_EQ (data.getNumSteps(), 0);
    EXPECT_EQ (data.getCapacityPerStep(), 0);

    QSModulationData sized (2, 3);
    sized.resize (-1, 3);
    EXPECT_EQ (sized.getNumSteps(), 2);
}

TEST (QSModulationData, EmptyDataFindsNothing)
{
    QSModulationData data (4, 4);
    EXPECT_FALSE (data.hasModulations());
    EXPECT_EQ (data.getNumUsedSteps(), 0);
    EXPECT_FALSE (data.findModulation (5, 3, 31, -1, -1, nullptr, 0));
}

// With capacity 1 the second entry finds no slot, so the first keeps its place and its 0.5.
// Parameter 24 is still found because its target is recorded anyway; a hit does not prove that a
// step holds such an entry.
TEST (QSModulationData, AFullStepDropsTheEntryButKeepsItsTarget)
{
    QSModulationData data (1, 1);
    data.addEntry (0, makeEntry (31, -1, 0, {}, 0, 0.5));
    data.addEntry (0, makeEntry (24, -1, 0, {}, 0, 0.7));

    EXPECT_EQ (data.getStep (0).numUsed, 1);
    EXPECT_DOUBLE_EQ (data.getStep (0).entries[0].value, 0.5);
    EXPECT_TRUE (data.findModulation (5, 3, 24, -1, 0, nullptr, 0));
}

TEST (QSModulationData, AnEntryBeyondTheStepsGrowsTheListWithTheSameCapacity)
{
    QSModulationData data (2, 3);
    data.addEntry (5, makeEntry (31));

    EXPECT_EQ (data.getNumSteps(), 6);
    // The used count is one past the highest step written, so steps 0 to 4 count although they
    // hold nothing.
    EXPECT_EQ (data.getNumUsedSteps(), 6);

    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (data.getStep (s).capacity, 3);

    data.addEntry (-1, makeEntry (31));
    EXPECT_EQ (data.getNumSteps(), 6);
}

// The two existing steps have to change capacity as well as the two added ones, hence the loop
// from 0. With equal capacity, a smaller count just shortens the list.
TEST (QSModulationData, ResizeReplacesStepsOfAnotherCapacity)
{
    QSModulationData data (2, 3);
    data.resize (4, 5);
    EXPECT_EQ (data.getNumSteps(), 4);

    for (int s = 0; s < 4; ++s)
        EXPECT_EQ (data.getStep (s).capacity, 5);

    data.resize (1, 5);
    EXPECT_EQ (data.getNumSteps(), 1);
}

struct LookupCase
{
    std::vector<int> queryTags;
    int queryGroup;
    int queryEffect;
    bool expected;

    friend void PrintTo (const LookupCase& c, std::ostream* os)
    {
        *os << "tags " << ::testing::PrintToString (c.queryTags) << " group " << c.queryGroup << " effect " << c.queryEffect;
    }
};

class QSModulationLookup : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P (QSModulationLookup, FollowsTheTagGroupAndEffectRules)
{
    const auto& c = GetParam();
    QSModulationData data (1, 4);
    data.addEntry (0, makeEntry (31, 4, 2, { 3, 7 }));

    // The same query runs against the recorded targets and against the entry itself, so both paths
    // must follow one set of rules.
    EXPECT_EQ (data.findModulation (5, 3, 31, c.queryGroup, c.queryEffect, c.queryTags.data(), (int) c.queryTags.size()),
               c.expected);
    EXPECT_EQ (QSModulationData::entryMatches (data.getStep (0).entries[0], 5, 3, 31, c.queryGroup, c.queryEffect,
                                               c.queryTags.data(), (int) c.queryTags.size()),
               c.expected);
}

// The stored entry has group 4, effect 2 and tags 3 and 7. One shared tag outweighs a different
// group; without one the group decides, so { 2 } passes with group 4 and fails with 9. The effect
// must fit as well: in the last case group 4 agrees but effect 3 does not.
INSTANTIATE_TEST_SUITE_P (Targets, QSModulationLookup,
                          ::testing::Values (LookupCase { { 7 }, 9, 2, true }, // a shared tag, any group
                                             LookupCase { {}, 4, 2, true }, // no tags, same group
                                             LookupCase { { 2 }, 9, 2, false }, // other tag, other group
                                             LookupCase { { 2 }, 4, 2, true }, // other tag, same group
                                             LookupCase { {}, 5, 2, false }, // no tags, other group
                                             LookupCase { {}, -1, 2, true }, // no group asked
                                             LookupCase { {}, 4, -1, true }, // any effect
                                             LookupCase { {}, 4, 3, false }),
                          qstest::PrintedCaseName()); // other effect

TEST (QSModulationData, LookupNeedsEqualTypeLevelAndParameter)
{
    QSModulationData data (1, 4);
    data.addEntry (0, makeEntry (31));
    EXPECT_TRUE (data.findModulation (5, 3, 31, -1, -1, nullptr, 0));
    EXPECT_FALSE (data.findModulation (5, 3, 24, -1, -1, nullptr, 0));
    EXPECT_FALSE (data.findModulation (1, 3, 31, -1, -1, nullptr, 0));
    EXPECT_FALSE (data.findModulation (5, 2, 31, -1, -1, nullptr, 0));
}

// The third entry repeats the first target and adds none. Tags are compared by position, which
// keeps { 1, 2 } and { 2, 1 } apart.
TEST (QSModulationData, TargetsDifferingInTagOrderAreDistinct)
{
    QSModulationData data (1, 4);
    data.addEntry (0, makeEntry (31, -1, -1, { 1, 2 }));
    data.addEntry (0, makeEntry (31, -1, -1, { 2, 1 }));
    data.addEntry (0, makeEntry (31, -1, -1, { 1, 2 }));
    EXPECT_EQ (data.getNumTargets(), 2);
}

TEST (QSModulationData, AddAllFromCopiesStepsInOrderBeforeLaterEntries)
{
    QSModulationData global (3, 2);
    global.addEntry (0, makeEntry (31, -1, -1, {}, 0, 1.0));
    global.addEntry (2, makeEntry (31, -1, -1, {}, 0, 3.0));

    QSModulationData voice (2, 4);
    voice.addAllFrom (QSModulationData (2, 2));
    EXPECT_FALSE (voice.hasModulations());

    voice.addAllFrom (global);
    // Added after the copy, this entry lands behind the global 1.0 in step 0, and modes apply in
    // that order. The voice data started with 2 steps and has grown to 3 for the source's step 2.
    voice.addEntry (0, makeEntry (24, -1, -1, {}, 1, 9.0));

    EXPECT_EQ (voice.getNumSteps(), 3);
    EXPECT_EQ (voice.getNumUsedSteps(), 3);
    EXPECT_DOUBLE_EQ (voice.getStep (0).entries[0].value, 1.0);
    EXPECT_DOUBLE_EQ (voice.getStep (0).entries[1].value, 9.0);
    EXPECT_DOUBLE_EQ (voice.getStep (2).entries[0].value, 3.0);
}

TEST (QSModulationData, ClearAndResetEmptyButKeepTheSteps)
{
    QSModulationData data (2, 2);
    data.addEntry (1, makeEntry (31, -1, -1, {}, 0, 0.5));

    data.clear();
    EXPECT_FALSE (data.hasModulations());
    EXPECT_EQ (data.getNumTargets(), 0);
    EXPECT_EQ (data.getStep (1).numUsed, 0);
    EXPECT_EQ (data.getNumSteps(), 2);
    EXPECT_FALSE (data.findModulation (5, 3, 31, -1, -1, nullptr, 0));

    data.addEntry (1, makeEntry (31, -1, -1, {}, 0, 0.5));
    data.reset();
    EXPECT_EQ (data.getStep (1).numUsed, 0);
    // The slot is read although numUsed is 0: reset returns the entry itself to its defaults, so
    // the stored 0.5 must be gone.
    EXPECT_DOUBLE_EQ (data.getStep (1).entries[0].value, 0.0);
    EXPECT_EQ (data.getStep (1).entries[0].groupIndex, -1);
    EXPECT_EQ (data.getStep (1).capacity, 2);
}

struct ModeCase
{
    std::vector<std::pair<int, double>> entries; // mode, value, in order
    double expected;

    friend void PrintTo (const ModeCase& c, std::ostream* os) { *os << "entries " << ::testing::PrintToString (c.entries); }
};

class QSModulationModes : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P (QSModulationModes, ApplyInEntryOrder)
{
    double running = 10.0; // the parameter's own value

    for (const auto& [mode, value] : GetParam().entries)
    {
        QSModulationEntry entry;
        entry.mode = mode;
        entry.value = value;
        running = entry.applyTo (running);
    }

    EXPECT_DOUBLE_EQ (running, GetParam().expected);
}

// From 10, set 2, add 3 and multiply by 4 give 20; reversed, the final set discards the earlier
// work and leaves 2. Without a set, (10 + 3) * 4 is 52. The unknown mode 7 leaves 10 * 0.5 = 5 as
// it is, and an empty list leaves 10.
INSTANTIATE_TEST_SUITE_P (Modes, QSModulationModes,
                          ::testing::Values (ModeCase { { { 0, 2.0 }, { 1, 3.0 }, { 2, 4.0 } }, 20.0 },
                                             ModeCase { { { 2, 4.0 }, { 1, 3.0 }, { 0, 2.0 } }, 2.0 },
                                             ModeCase { { { 1, 3.0 }, { 2, 4.0 } }, 52.0 },
                                             ModeCase { { { 2, 0.5 }, { 7, 100.0 } }, 5.0 }, ModeCase { {}, 10.0 }),
                          qstest::PrintedCaseName());
