#pragma once

#include "QSModulatorSet.h"

#include <array>
#include <atomic>
#include <memory>

/*
    Hands modulator sets built on the message thread to the audio thread of their owner (a voice)
    without either side waiting, allocating or freeing on the audio thread.

    The message thread builds a complete set (createModulators allocates, registers listeners and
    reads the tree, so it cannot run on the audio thread) and publishes it. The audio thread takes
    the newest published set when it asks for one, at a moment of its choosing (a voice does it at
    a note start, before noteStarted), and keeps using it until a newer one arrives. The set it
    stops using goes into a small fixed queue of retired sets that the message thread empties and
    frees. When that queue is full the audio thread keeps its current set until the message
    thread has collected.
*/
class QSModulatorSetSlot
{
public:
    QSModulatorSetSlot() = default;
    ~QSModulatorSetSlot();

    /** Offers a fresh set; a set published earlier and not yet taken is freed here. Also frees
        retired sets. [message] */
    void publish (std::unique_ptr<QSModulatorSet> fresh);

    /** Takes the newest published set, if any, and returns the set in use (null before the first).
        [audio] */
    QSModulatorSet* acquire() noexcept;

    /** The set in use, without taking a newer one. [audio] */
    QSModulatorSet* getCurrent() const noexcept { return current.load (std::memory_order_acquire); }

    /** Frees the sets the audio thread has let go of. [message] */
    void collectRetired();

    /** Whether a published set waits to be taken. [any] */
    bool hasPending() const noexcept { return pending.load() != nullptr; }

private:
    static constexpr int retiredCapacity = 4;

    std::atomic<QSModulatorSet*> pending { nullptr };
    std::atomic<QSModulatorSet*> current { nullptr };
    std::array<std::atomic<QSModulatorSet*>, retiredCapacity> retired {};

    JUCE_DECLARE_NON_COPYABLE (QSModulatorSetSlot)
};
