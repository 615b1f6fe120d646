#pragma once

#include "QSModulatorSet.h"

#include <array>
#include <atomic>
#include <memory>

/*
    Hands objects built on the message thread (a voice's modulator set with the modulation data
    sized for it) to the audio thread of their owner without either side waiting, allocating or
    freeing on the audio thread.

    The message thread builds a complete object (createModulators allocates, registers listeners
    and reads the tree, so it cannot run on the audio thread) and publishes it. The audio thread
    takes the newest published object when it asks for one, at a moment of its choosing (a voice
    does it at a note start, before noteStarted), and keeps using it until a newer one arrives.
    The object it stops using goes into a small fixed queue of retired objects that the message
    thread empties and frees. When that queue is full the audio thread keeps its current object
    until the message thread has collected.
*/
template <typename Object>
class QSHandOverSlot
{
public:
    QSHandOverSlot() = default;

    ~QSHandOverSlot()
    {
        // The owner stops its audio before it destroys the slot.
        collectRetired();
        delete pending.exchange (nullptr);
        delete current.exchange (nullptr);
    }

    /** Offers a fresh object; one published earlier and not yet taken is freed here. Also frees
        retired objects. [message] */
    void publish (std::unique_ptr<Object> fresh)
    {
        collectRetired();

        // Whatever the exchange returns was never seen by the audio thread.
        delete pending.exchange (fresh.release(), std::memory_order_acq_rel);
    }

    /** Takes the newest published object, if any, and returns the one in use (null before the
        first). [audio] */
    Object* acquire() noexcept
    {
        auto* inUse = current.load (std::memory_order_relaxed);

        if (pending.load (std::memory_order_acquire) == nullptr)
            return inUse;

        // Find room for the object being let go of before taking the new one.
        std::atomic<Object*>* freeSlot = nullptr;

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

    /** The object in use, without taking a newer one. [audio] */
    Object* getCurrent() const noexcept { return current.load (std::memory_order_acquire); }

    /** Frees the objects the audio thread has let go of. [message] */
    void collectRetired()
    {
        for (auto& slot : retired)
            delete slot.exchange (nullptr, std::memory_order_acq_rel);
    }

    /** The object published last: the one waiting to be taken, else the one in use. Only the
        message thread frees objects, so it may read what this returns. [message] */
    Object* getNewest() const noexcept
    {
        auto* waiting = pending.load (std::memory_order_acquire);
        return waiting != nullptr ? waiting : current.load (std::memory_order_acquire);
    }

    /** Whether a published object waits to be taken. [any] */
    bool hasPending() const noexcept { return pending.load() != nullptr; }

private:
    static constexpr int retiredCapacity = 4;

    std::atomic<Object*> pending { nullptr };
    std::atomic<Object*> current { nullptr };
    std::array<std::atomic<Object*>, retiredCapacity> retired {};

    JUCE_DECLARE_NON_COPYABLE (QSHandOverSlot)
};

/** The slot of a bare modulator set. */
using QSModulatorSetSlot = QSHandOverSlot<QSModulatorSet>;
