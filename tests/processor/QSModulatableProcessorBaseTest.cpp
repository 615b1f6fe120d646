/*
 * Checks how an effect's base class cuts audio blocks into pieces, applies modulation to them and
 * follows its setting. A recording effect notes the start, length and multiplier of the pieces it
 * receives, and the tests compare these with the expected cuts. Modulation steps are 64 samples
 * long, and a step is cut further when it exceeds the prepared block size. Other tests apply a
 * single step directly, to show how entries combine and which effect they address. The last ones
 * cover listener binding and the silence threshold.
 */
#include "QSEffectChainTestSupport.h"

#include <gtest/gtest.h>

using qstest::RecordingProcessor;

namespace
{
// An effect ready to process stereo at 48 kHz, together with the setting it follows. The setting
// must stay declared before the processor: members are initialised in declaration order, and the
// processor's initialiser uses it. The default size of 512 exceeds the 150-sample buffers used
// below, so those are cut by modulation steps alone.
struct PreparedProcessor
{
    explicit PreparedProcessor (int blockSize = 512, float multiplier = 1.0f) :
        setting (qstest::makeEffectSetting ("gain", multiplier)), processor ("Gain", setting)
    {
        processor.prepareProcessor (48000.0, blockSize, 2);
    }

    std::shared_ptr<QSEffectSetting> setting;
    RecordingProcessor processor;
    juce::MidiBuffer midi;
};

struct ExpectedPiece
{
    int start;
    int length;
    float multiplier;
};

// Compares the recorded pieces in order. The count is asserted first, so the loop does not index
// past what was recorded. A failed assertion returns from this helper only, and the calling test
// goes on.
void expectPieces (const RecordingProcessor& processor, std::initializer_list<ExpectedPiece> expected)
{
    ASSERT_EQ (processor.numPieces, (int) expected.size());
    int i = 0;

    for (const auto& piece : expected)
    {
        EXPECT_EQ (processor.pieces[(size_t) i].start, piece.start) << "piece " << i;
        EXPECT_EQ (processor.pieces[(size_t) i].length, piece.length) << "piece " << i;
        EXPECT_FLOAT_EQ (processor.pieces[(size_t) i].multiplier, piece.multiplier) << "piece " << i;
        ++i;
    }
}
} // namespace

// The 150 samples make steps of 64, 64 and 22, the last one short. The buffer starts at 1.0, so an
// output sample equals the multiplier applied to it, and samples 63 and 64 pin the step boundary
// exactly.
TEST (QSModulatableProcessorBase, ModulatedBlockIsCutIntoStepsWithEachStepsValues)
{
    PreparedProcessor p;
    QSModulationData modulation (3, 4);
    modulation.addEntry (0, qstest::makeMultiplierEntry (2.0));
    modulation.addEntry (1, qstest::makeMultiplierEntry (3.0));
    modulation.addEntry (2, qstest::makeMultiplierEntry (4.0));

    juce::AudioBuffer<float> buffer (2, 150);
    qstest::fillBuffer (buffer, 1.0f);
    p.processor.processWithModulation (buffer, p.midi, &modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    expectPieces (p.processor, { { 0, 64, 2.0f }, { 64, 64, 3.0f }, { 128, 22, 4.0f } });
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), 2.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 64), 3.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 149), 4.0f);
}

TEST (QSModulatableProcessorBase, StepsBeyondTheHeldOnesKeepTheLastAppliedValues)
{
    PreparedProcessor p;
    // Just one step is held although 150 samples span three. The later pieces must keep 2.5 rather
    // than fall back to the setting's 1.0.
    QSModulationData modulation (1, 4);
    modulation.addEntry (0, qstest::makeMultiplierEntry (2.5));

    juce::AudioBuffer<float> buffer (2, 150);
    p.processor.processWithModulation (buffer, p.midi, &modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    expectPieces (p.processor, { { 0, 64, 2.5f }, { 64, 64, 2.5f }, { 128, 22, 2.5f } });
}

TEST (QSModulatableProcessorBase, WithoutMatchingEntriesTheBlockIsProcessedWhole)
{
    PreparedProcessor p (512, 0.5f);
    QSModulationData other (3, 4);
    // The entry addresses effect position 3 while the calls below ask for position 0. It must
    // therefore act like having no modulation at all: no cutting at 64 samples, and the base
    // multiplier of 0.5 rather than 2.0.
    other.addEntry (0, qstest::makeMultiplierEntry (2.0, QSModulationEntry::set, QSBindingLevel::instrument, 3));

    for (const QSModulationData* modulation : { (const QSModulationData*) nullptr, (const QSModulationData*) &other })
    {
        // The processor is reused for both passes, so the record of the first must be dropped
        // before the second is compared.
        p.processor.numPieces = 0;
        juce::AudioBuffer<float> buffer (2, 150);
        qstest::fillBuffer (buffer, 1.0f);
        p.processor.processWithModulation (buffer, p.midi, modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

        expectPieces (p.processor, { { 0, 150, 0.5f } });
        EXPECT_FLOAT_EQ (buffer.getSample (0, 149), 0.5f);
    }
}

TEST (QSModulatableProcessorBase, DisabledEffectLeavesTheBufferUntouched)
{
    PreparedProcessor p (512, 2.0f);
    juce::ValueTree node = p.setting->getNode();
    // The node is a handle to data shared with the setting, so this change reaches the processor
    // through its listener. The assertion after it makes sure the effect is really off before
    // audio is sent.
    node.setProperty (QSIdentifiers::enabled, false, nullptr);
    ASSERT_FALSE (p.processor.enabled.load());

    QSModulationData modulation (3, 4);
    modulation.addEntry (0, qstest::makeMultiplierEntry (3.0));
    juce::AudioBuffer<float> buffer (2, 150);
    qstest::fillBuffer (buffer, 1.0f);

    // Both entry points must honour the flag, the second even with a matching entry. Base and
    // entry are both different from 1, so any processing would show in the samples.
    p.processor.processBlock (buffer, p.midi);
    p.processor.processWithModulation (buffer, p.midi, &modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    EXPECT_EQ (p.processor.numPieces, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 149), 1.0f);
}

TEST (QSModulatableProcessorBase, BlocksLongerThanPreparedArriveInPiecesThatFit)
{
    PreparedProcessor unmodulated (256);
    juce::AudioBuffer<float> buffer (2, 1000);
    unmodulated.processor.processBlock (buffer, unmodulated.midi);
    // 1000 samples at a prepared size of 256 give three full pieces and a rest of 232.
    expectPieces (unmodulated.processor, { { 0, 256, 1.0f }, { 256, 256, 1.0f }, { 512, 256, 1.0f }, { 768, 232, 1.0f } });

    PreparedProcessor modulatedSmall (40);
    QSModulationData modulation (2, 4);
    modulation.addEntry (0, qstest::makeMultiplierEntry (2.0));
    modulation.addEntry (1, qstest::makeMultiplierEntry (3.0));
    juce::AudioBuffer<float> shortBuffer (2, 100);
    modulatedSmall.processor.processWithModulation (shortBuffer, modulatedSmall.midi, &modulation, QSBindingLevel::instrument, -1,
                                                    0, nullptr, 0);
    // Step boundaries stay at multiples of 64 even when pieces are smaller. Step 0 is cut into 40
    // and 24, both with its value of 2, and the remaining 36 samples belong to step 1 and fit in
    // one piece.
    expectPieces (modulatedSmall.processor, { { 0, 40, 2.0f }, { 40, 24, 2.0f }, { 64, 36, 3.0f } });

    EXPECT_EQ (unmodulated.processor.numOverruns, 0);
    EXPECT_EQ (modulatedSmall.processor.numOverruns, 0);
}

// A list of entries for one step and the multiplier they should leave, starting from a base of 2.
// The cases show mode 0 replacing the value, 1 adding to it and 2 multiplying it, while an unknown
// mode such as 7 changes nothing.
struct StepCase
{
    const char* name;
    std::vector<std::pair<int, double>> entries; // mode, value
    float expected;
};

class QSModulatableProcessorStep : public ::testing::TestWithParam<StepCase>
{
};

TEST_P (QSModulatableProcessorStep, EntriesCombineInOrderFromTheBaseValue)
{
    PreparedProcessor p (512, 2.0f);
    QSModulationData modulation (1, 8);

    for (const auto& [mode, value] : GetParam().entries)
        modulation.addEntry (0, qstest::makeMultiplierEntry (value, mode));

    // Applies the step without any audio, so the result is read straight from the multiplier.
    // Order matters: adding 1 and then multiplying by 3 gives (2 + 1) * 3 = 9, where the reverse
    // would give 7.
    p.processor.applyModulation (modulation.getStep (0), QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (p.processor.multiplier.load(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Modes, QSModulatableProcessorStep,
                          ::testing::Values (StepCase { "none", {}, 2.0f }, StepCase { "multiplyHalf", { { 2, 0.5 } }, 1.0f },
                                             StepCase { "unknownMode", { { 7, 100.0 } }, 2.0f },
                                             StepCase { "setThenAdd", { { 0, 3.0 }, { 1, 0.25 } }, 3.25f },
                                             StepCase { "addThenMultiply", { { 1, 1.0 }, { 2, 3.0 } }, 9.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

// One entry and one caller, each with a group index and tags. An entry matches when the caller has
// no group (index -1), when the indices are equal, or when they share a tag. Either the index or a
// tag is enough, so differing tags do not rule out an equal index.
struct MatchCase
{
    const char* name;
    int entryIndex;
    std::vector<std::int32_t> entryTags;
    int callerIndex;
    std::vector<std::int32_t> callerTags;
    bool matches;
};

class QSModulatableProcessorMatch : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P (QSModulatableProcessorMatch, StepsApplyOnlyEntriesForThisEffect)
{
    const auto& c = GetParam();
    PreparedProcessor p (512, 1.0f);
    auto entry = qstest::makeMultiplierEntry (5.0, QSModulationEntry::set, QSBindingLevel::group, 2);
    entry.groupIndex = c.entryIndex;

    // Appends each tag at the current count and raises the count, which tells the matching code
    // how many tags are in use.
    for (auto tag : c.entryTags)
        entry.tags[(size_t) entry.numTags++] = tag;

    QSModulationData modulation (1, 4);
    modulation.addEntry (0, entry);

    const auto* tags = c.callerTags.empty() ? nullptr : c.callerTags.data();
    const int numTags = (int) c.callerTags.size();

    // The query and the application must agree: where the query reports no target, applying the
    // step has to leave the base of 1.0.
    EXPECT_EQ (p.processor.hasModulationTargets (modulation, QSBindingLevel::group, c.callerIndex, 2, tags, numTags), c.matches);
    p.processor.applyModulation (modulation.getStep (0), QSBindingLevel::group, c.callerIndex, 2, tags, numTags);
    EXPECT_FLOAT_EQ (p.processor.multiplier.load(), c.matches ? 5.0f : 1.0f);

    // Another effect position or level never matches.
    EXPECT_FALSE (p.processor.hasModulationTargets (modulation, QSBindingLevel::group, c.callerIndex, 1, tags, numTags));
    // Here the position is right and only the level differs. Both refusals are checked in every
    // case, including those whose index or tag matches.
    EXPECT_FALSE (p.processor.hasModulationTargets (modulation, QSBindingLevel::instrument, c.callerIndex, 2, tags, numTags));
}

INSTANTIATE_TEST_SUITE_P (Targets, QSModulatableProcessorMatch,
                          ::testing::Values (MatchCase { "anyIndexWithoutGroup", 7, {}, -1, {}, true },
                                             MatchCase { "sameIndex", 3, {}, 3, {}, true },
                                             MatchCase { "otherIndex", 5, {}, 3, {}, false },
                                             MatchCase { "sharedTagOtherIndex", 9, { 4 }, 3, { 1, 4 }, true },
                                             MatchCase { "noSharedTagSameIndex", 3, { 2 }, 3, { 1, 4 }, true },
                                             MatchCase { "noSharedTagOtherIndex", 9, { 2 }, 3, { 1, 4 }, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (QSModulatableProcessorBase, FollowsOnlyTheSettingItIsBoundTo)
{
    auto first = qstest::makeEffectSetting ("gain", 2.0f);
    auto second = qstest::makeEffectSetting ("gain", 3.0f);
    RecordingProcessor processor ("Gain", first);
    EXPECT_FLOAT_EQ (processor.multiplier.load(), 2.0f);

    processor.setEffectSetting (second);
    EXPECT_FLOAT_EQ (processor.multiplier.load(), 3.0f);

    // Counted after the switch to the second setting, so the updates from construction and from
    // that switch are left out.
    const int updatesBefore = processor.numUpdates;
    juce::ValueTree firstNode = first->getNode();
    firstNode.setProperty (QSIdentifiers::gain, 7.0f, nullptr);
    // The first setting is still alive and still changes, but the processor must no longer listen
    // to it.
    EXPECT_EQ (processor.numUpdates, updatesBefore);
    EXPECT_FLOAT_EQ (processor.multiplier.load(), 3.0f);

    juce::ValueTree secondNode = second->getNode();
    secondNode.setProperty (QSIdentifiers::gain, 4.0f, nullptr);
    EXPECT_FLOAT_EQ (processor.multiplier.load(), 4.0f);

    // Rebinding to the same setting only reads it again.
    processor.setEffectSetting (second);
    // One update comes from the gain change on the second node and one from the rebinding. The
    // change to the first node must have added none.
    EXPECT_EQ (processor.numUpdates, updatesBefore + 2);
}

TEST (QSModulatableProcessorBase, DestroyedProcessorLeavesItsSettingsListeners)
{
    auto setting = qstest::makeEffectSetting ("gain", 2.0f);
    {
        // The inner scope destroys the processor while the setting lives on, so the change below
        // happens with the listener already gone.
        RecordingProcessor processor ("Gain", setting);
    }
    juce::ValueTree node = setting->getNode();
    node.setProperty (QSIdentifiers::gain, 5.0f, nullptr); // would reach a destroyed listener otherwise
    EXPECT_FLOAT_EQ (setting->gain.load(), 5.0f);
}

TEST (QSModulatableProcessorBase, SilenceIsAtMostOneHundredThousandth)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    EXPECT_TRUE (QSModulatableProcessorBase::isSilent (buffer, 0, 64));

    // Both samples sit exactly on the limit, one positive and one negative, on different channels:
    // the limit itself still counts as silent, and the sign does not matter.
    buffer.setSample (1, 10, 0.00001f);
    buffer.setSample (0, 20, -0.00001f);
    EXPECT_TRUE (QSModulatableProcessorBase::isSilent (buffer, 0, 64));

    buffer.setSample (1, 40, -0.00002f);
    EXPECT_FALSE (QSModulatableProcessorBase::isSilent (buffer, 0, 64));
    // The arguments are a start and a length. Samples 0 to 39 and 41 to 63 leave out the loud
    // sample 40, so both ranges are silent although the buffer as a whole is not.
    EXPECT_TRUE (QSModulatableProcessorBase::isSilent (buffer, 0, 40));
    EXPECT_TRUE (QSModulatableProcessorBase::isSilent (buffer, 41, 23));

    // A buffer without channels has nothing above the limit and counts as silent.
    juce::AudioBuffer<float> noChannels;
    EXPECT_TRUE (QSModulatableProcessorBase::isSilent (noChannels, 0, 0));
}
