/*
 * Builds a fixed set of chains up front and lends them out from a stack of free pointers, whose
 * height is numAvailable. acquire takes the top entry and release puts one back, so the chain
 * returned last is lent next. The inUse flags run parallel to chains and let release tell a lent
 * chain from a foreign or already returned one.
 */
#include "QSEffectChainPool.h"

QSEffectChainPool::QSEffectChainPool (QSTempoManager* tempo, const QSEffectChain::Settings& settings, int numChains,
                                      double sampleRate, int blockSize, int groupIndex, const std::int32_t* tags, int numTags,
                                      QSEffectChain::ProcessorFactory factory)
{
    numChains = juce::jmax (0, numChains);
    chains.reserve ((size_t) numChains);

    for (int i = 0; i < numChains; ++i)
    {
        auto chain = std::make_unique<QSEffectChain> (tempo, factory);
        chain->rebuild (settings);
        chain->setGroup (groupIndex, tags, numTags);
        // Follows rebuild so that each processor is prepared once, here; force makes this happen
        // whatever the rate and block size are.
        chain->prepare (sampleRate, blockSize, 2, true);
        effectsPresent = effectsPresent || chain->getNumActive() > 0;
        chains.push_back (std::move (chain));
    }

    available.resize (chains.size());
    inUse.resize (chains.size(), false);

    // Handed out from the end, so the first chain goes first.
    for (size_t i = 0; i < chains.size(); ++i)
        available[i] = chains[chains.size() - 1 - i].get();

    numAvailable.store ((int) chains.size(), std::memory_order_release);
}

QSEffectChain* QSEffectChainPool::acquire() noexcept
{
    const auto count = numAvailable.load (std::memory_order_relaxed);

    if (count <= 0)
        return nullptr;

    // With chains A, B and C, available holds C, B, A, so a count of 3 lends A first.
    auto* chain = available[(size_t) count - 1];
    numAvailable.store (count - 1, std::memory_order_release);

    for (size_t i = 0; i < chains.size(); ++i)
        if (chains[i].get() == chain)
            inUse[i] = true;

    // Clears what the previous player left behind, such as a delay's echoes.
    chain->reset();
    return chain;
}

void QSEffectChainPool::release (QSEffectChain* chain) noexcept
{
    for (size_t i = 0; i < chains.size(); ++i)
    {
        // Without the inUse test, a second release would list the chain twice and lend it to two
        // players.
        if (chains[i].get() == chain && inUse[i])
        {
            inUse[i] = false;
            const auto count = numAvailable.load (std::memory_order_relaxed);
            available[(size_t) count] = chain;
            // The last touch of the pool: once the count is full, its owner may free it.
            numAvailable.store (count + 1, std::memory_order_release);
            return;
        }
    }
}

void QSEffectChainPool::setDisableWhenNotInUse (bool shouldDisable)
{
    // Goes through chains rather than available, so lent-out chains get the flag too.
    for (auto& chain : chains)
        chain->setDisableWhenNotInUse (shouldDisable);
}
