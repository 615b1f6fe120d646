#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/** What a modulation entry addresses: the binding's level, type and parameter codes, its group and
    effect indices (-1 for none) and its tag indices. */
struct QSModulationTarget
{
    static constexpr int maxTags = 128;

    std::int32_t level = 0;
    std::int32_t type = 0;
    std::int32_t parameter = 0;
    std::int32_t groupIndex = -1;
    std::int32_t effectIndex = -1;
    std::array<std::int32_t, maxTags> tags {};
    std::int32_t numTags = 0;

    /** Equal codes and indices, and the same tags in the same order. */
    bool sameTargetAs (const QSModulationTarget& other) const noexcept;
};

/** One modulation result: a target, how it combines with the parameter's own value and the value. */
struct QSModulationEntry : public QSModulationTarget
{
    enum Mode : std::int32_t
    {
        set = 0,
        add = 1,
        multiply = 2
    };

    std::int32_t mode = set;
    double value = 0.0;

    /** Combines the entry with a running parameter value by its mode; other modes leave it. */
    double applyTo (double runningValue) const noexcept;
};

/*
    The modulation results of one audio block, one array of entries per 64-sample step.

    Every step array is allocated with its full capacity when the object is sized, and clear()
    keeps all storage, so an owner that sizes the object for its block size and its number of
    bindings refills it every block without allocating. The list of distinct targets, which lets
    a consumer ask once per block whether anything addresses its parameter, is reserved for as
    many targets as one step holds entries; it only grows beyond that when entries of more
    distinct targets than that arrive.

    Filled and read on the audio thread inside one block; no lock is taken.
*/
class QSModulationData
{
public:
    struct Step
    {
        std::vector<QSModulationEntry> entries; // capacity entries, of which numUsed are in use
        std::int32_t capacity = 0;
        std::int32_t numUsed = 0;

        const QSModulationEntry* begin() const noexcept { return entries.data(); }
        const QSModulationEntry* end() const noexcept { return entries.data() + numUsed; }
    };

    /** numSteps empty steps of capacityPerStep entries; empty when either is negative. */
    QSModulationData (int numSteps = 0, int capacityPerStep = 0);

    /** Grows or shrinks the step list and brings every step to the capacity; nothing when either
        is negative. Allocates: not on the audio thread. */
    void resize (int numSteps, int capacityPerStep);

    /** Appends the entry to the step (growing the step list when needed, which allocates); a full
        step drops the entry, but its target is recorded all the same. A negative step adds
        nothing. [audio] */
    void addEntry (int step, const QSModulationEntry& entry);

    /** Copies the other object's entries, step by step and in order, before anything added later.
        [audio] */
    void addAllFrom (const QSModulationData& other);

    /** Empties every step and the target list, keeping the storage. [audio] */
    void clear() noexcept;

    /** Like clear, and also overwrites the entries in use with default entries. [any] */
    void reset() noexcept;

    bool hasModulations() const noexcept { return numUsedSteps > 0; }
    int getNumUsedSteps() const noexcept { return numUsedSteps; }
    int getNumSteps() const noexcept { return (int) steps.size(); }
    int getCapacityPerStep() const noexcept { return capacityPerStep; }
    int getNumTargets() const noexcept { return (int) targets.size(); }

    /** Step i; i must be below getNumSteps(). */
    const Step& getStep (int i) const noexcept { return steps[(std::size_t) i]; }

    /** Whether any entry of the block addresses the target, by the rule of entryMatches. [audio] */
    bool findModulation (int type, int level, int parameter, int groupIndex, int effectIndex, const std::int32_t* tags,
                         int numTags) const noexcept;

    /** Whether an entry addresses a target: type, level and parameter equal; then with tags
        given, one of them among the entry's tags or else an equal index, without tags an equal
        index when index >= 0; finally effectIndex < 0 or equal effect indices. [any] */
    static bool entryMatches (const QSModulationTarget& entry, int type, int level, int parameter, int index, int effectIndex,
                              const std::int32_t* tags, int numTags) noexcept;

private:
    static Step makeStep (int capacity);
    void addTarget (const QSModulationTarget& target);

    std::vector<Step> steps;
    std::vector<QSModulationTarget> targets;
    std::int32_t numUsedSteps = 0;
    std::int32_t capacityPerStep = 0;
};
