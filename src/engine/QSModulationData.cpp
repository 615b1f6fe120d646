/*
 * Stores modulation entries by step and answers whether a given parameter is addressed at all.
 * Each added entry goes two ways: into the preallocated array of its step, and as a bare target
 * into a list without duplicates, which lookups search instead of the steps. A count of used steps
 * marks how far the current block reaches, so emptying the object only has to zero counters and
 * drop the targets. Sizing comes first, since steps made later by an add take over the capacity
 * set there.
 */
#include "engine/QSModulationData.h"

#include <algorithm>

bool QSModulationTarget::sameTargetAs (const QSModulationTarget& other) const noexcept
{
    if (numTags != other.numTags || level != other.level || type != other.type || parameter != other.parameter
        || groupIndex != other.groupIndex || effectIndex != other.effectIndex)
        return false;

    // Slots past numTags are not compared, so leftovers from an earlier use of the same object do
    // not make two targets differ.
    for (int i = 0; i < numTags; ++i)
        if (tags[(size_t) i] != other.tags[(size_t) i])
            return false;

    return true;
}

double QSModulationEntry::applyTo (double runningValue) const noexcept
{
    switch (mode)
    {
        // With a running value of 0.5 and an entry value of 0.2, set gives 0.2, add 0.7 and
        // multiply 0.1. Applied in sequence, a set discards what earlier entries did.
        case set:
            return value;
        case add:
            return runningValue + value;
        case multiply:
            return runningValue * value;
        default:
            return runningValue;
    }
}

QSModulationData::QSModulationData (int numSteps, int capacity)
{
    if (numSteps < 0 || capacity < 0)
        return;

    resize (numSteps, capacity);
}

QSModulationData::Step QSModulationData::makeStep (int capacity)
{
    Step step;
    step.entries.resize ((size_t) capacity);
    step.capacity = capacity;
    return step;
}

void QSModulationData::resize (int numSteps, int capacity)
{
    if (numSteps < 0 || capacity < 0)
        return;

    // Shrinking comes first, so that steps about to go are not rebuilt below for a new capacity.
    if ((int) steps.size() > numSteps)
        steps.resize ((size_t) numSteps);

    steps.reserve ((size_t) numSteps);

    while ((int) steps.size() < numSteps)
        steps.push_back (makeStep (capacityPerStep));

    if (capacity != capacityPerStep)
    {
        // A rebuilt step starts empty; steps that already have the capacity keep their entries.
        for (auto& step : steps)
            if (step.capacity != capacity)
                step = makeStep (capacity);

        capacityPerStep = capacity;
    }

    // Used steps that were cut off no longer count: 8 used steps resized to 4 leave 4.
    numUsedSteps = std::min (numUsedSteps, numSteps);
    targets.reserve ((size_t) std::max (capacityPerStep, 1));
}

void QSModulationData::addTarget (const QSModulationTarget& target)
{
    for (const auto& known : targets)
        if (known.sameTargetAs (target))
            return;

    targets.push_back (target);
}

void QSModulationData::addEntry (int step, const QSModulationEntry& entry)
{
    if (step < 0)
        return;

    if (step + 1 > (int) steps.size())
        resize (step + 1, capacityPerStep);

    // Taken after the growth above, which may move the steps and would leave an earlier reference
    // dangling.
    auto& array = steps[(size_t) step];

    if (array.numUsed < array.capacity)
        array.entries[(size_t) array.numUsed++] = entry;

    addTarget (entry);
    // The count is one past the highest step addressed, so a lone entry at step 3 makes it 4, with
    // steps 0 to 2 counted as used but empty.
    numUsedSteps = std::max (numUsedSteps, step + 1);
}

void QSModulationData::addAllFrom (const QSModulationData& other)
{
    for (int s = 0; s < other.numUsedSteps && s < (int) other.steps.size(); ++s)
        for (const auto& entry : other.steps[(size_t) s])
            addEntry (s, entry);
}

void QSModulationData::clear() noexcept
{
    numUsedSteps = 0;
    targets.clear();

    for (auto& step : steps)
        step.numUsed = 0;
}

void QSModulationData::reset() noexcept
{
    // The target storage is kept rather than released: an owner resets between preparations and
    // the next blocks would otherwise allocate it again on the audio thread.
    numUsedSteps = 0;
    targets.clear();

    for (auto& step : steps)
    {
        for (int i = 0; i < step.numUsed; ++i)
            step.entries[(size_t) i] = QSModulationEntry {};

        step.numUsed = 0;
    }
}

bool QSModulationData::entryMatches (const QSModulationTarget& entry, int type, int level, int parameter, int index,
                                     int effectIndex, const std::int32_t* tags, int numTags) noexcept
{
    if (entry.type != type || entry.level != level || entry.parameter != parameter)
        return false;

    // Tags widen the match: asked with tags 3 and 7, an entry tagged 7 matches whatever its group
    // index. If no tag is shared, the index must be equal, and -1 then matches only entries
    // without a group.
    if (numTags > 0 && tags != nullptr)
    {
        bool tagFound = false;

        for (int i = 0; i < numTags && !tagFound; ++i)
            for (int j = 0; j < entry.numTags; ++j)
                if (entry.tags[(size_t) j] == tags[i])
                {
                    tagFound = true;
                    break;
                }

        if (!tagFound && entry.groupIndex != index)
            return false;
    }
    else if (index >= 0 && entry.groupIndex != index)
    {
        // Without tags a negative index leaves the group open, so entries of every group pass on
        // to the effect check.
        return false;
    }

    return effectIndex < 0 || entry.effectIndex == effectIndex;
}

bool QSModulationData::findModulation (int type, int level, int parameter, int groupIndex, int effectIndex,
                                       const std::int32_t* tags, int numTags) const noexcept
{
    // A resize can bring the used steps to 0 while the target list still holds entries, so the
    // list alone does not decide.
    if (numUsedSteps <= 0)
        return false;

    for (const auto& target : targets)
        if (entryMatches (target, type, level, parameter, groupIndex, effectIndex, tags, numTags))
            return true;

    return false;
}
