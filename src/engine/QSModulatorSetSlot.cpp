#include "engine/QSModulatorSetSlot.h"

QSModulatorSetSlot::~QSModulatorSetSlot()
{
    // The owner stops its audio before it destroys the slot.
    collectRetired();
    delete pending.exchange (nullptr);
    delete current.exchange (nullptr);
}

void QSModulatorSetSlot::publish (std::unique_ptr<QSModulatorSet> fresh)
{
    collectRetired();

    // Whatever the exchange returns was never seen by the audio thread.
    delete pending.exchange (fresh.release(), std::memory_order_acq_rel);
}

QSModulatorSet* QSModulatorSetSlot::acquire() noexcept
{
    auto* inUse = current.load (std::memory_order_relaxed);

    if (pending.load (std::memory_order_acquire) == nullptr)
        return inUse;

    // Find room for the set being let go of before taking the new one.
    std::atomic<QSModulatorSet*>* freeSlot = nullptr;

    if (inUse != nullptr)
    {
        for (auto& slot : retired)
            if (slot.load (std::memory_order_acquire) == nullptr)
            {
                freeSlot = &slot;
                break;
            }

        if (freeSlot == nullptr)
            return inUse;
    }

    auto* fresh = pending.exchange (nullptr, std::memory_order_acq_rel);

    if (fresh == nullptr)
        return inUse;

    if (freeSlot != nullptr)
        freeSlot->store (inUse, std::memory_order_release);

    current.store (fresh, std::memory_order_release);
    return fresh;
}

void QSModulatorSetSlot::collectRetired()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr, std::memory_order_acq_rel);
}
