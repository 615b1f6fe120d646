#pragma once

#include "QSEffectChain.h"

#include <atomic>
#include <memory>
#include <vector>

/*
    Ready effect chains for the players of one group, so that a player starting a note takes a
    chain that is already built and prepared instead of building one on the audio thread.

    The owner makes the pool on the message thread whenever the preset or the group's effect
    settings change, and hands it to the audio thread as a whole; a player takes a chain with
    acquire when it starts and gives it back with release when its note has ended. Both run on
    the audio thread only and touch a fixed array, so they neither allocate nor lock. A retired
    pool must be freed off the audio thread, after the audio thread has let go of its chains.
*/
class QSEffectChainPool
{
public:
    /** numChains chains, each built from the settings for the group (index -1 and no tags
        without group) and prepared for the rate and the largest block. tags must outlive the
        pool. Allocates and builds: [message] */
    QSEffectChainPool (QSTempoManager* tempo, const QSEffectChain::Settings& settings, int numChains, double sampleRate,
                       int blockSize, int groupIndex, const std::int32_t* tags, int numTags,
                       QSEffectChain::ProcessorFactory factory = {});

    /** Whether the group's chains hold any processor; without, players need no chain. [any] */
    bool hasEffects() const noexcept { return effectsPresent; }

    /** A ready chain with its audio state reset, or null when every chain is in use. [audio] */
    QSEffectChain* acquire() noexcept;

    /** Gives back a chain taken from this pool; anything else is ignored. [audio] */
    void release (QSEffectChain* chain) noexcept;

    /** The chains not lent out; the owner reads it from the message thread to learn when a
        retired pool has all its chains back. [any] */
    int getNumAvailable() const noexcept { return numAvailable.load (std::memory_order_acquire); }
    int getNumChains() const noexcept { return (int) chains.size(); }
    /** Whether every chain is back in the pool. [any] */
    bool allChainsReturned() const noexcept { return getNumAvailable() == getNumChains(); }
    /** A chain of the pool by position, whether lent out or not, for inspection; null outside.
        [message] */
    QSEffectChain* getChain (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, getNumChains()) ? chains[(size_t) index].get() : nullptr;
    }

    /** Writes the flag into every chain. [message] */
    void setDisableWhenNotInUse (bool shouldDisable);

private:
    std::vector<std::unique_ptr<QSEffectChain>> chains;
    std::vector<QSEffectChain*> available; // sized once; the first numAvailable entries are free
    std::vector<bool> inUse;
    std::atomic<int> numAvailable { 0 }; // written by the audio thread only, once the pool is published
    bool effectsPresent = false;

    JUCE_DECLARE_NON_COPYABLE (QSEffectChainPool)
};
