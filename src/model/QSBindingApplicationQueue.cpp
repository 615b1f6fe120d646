#include "QSBindingApplicationQueue.h"

#include "core/QSLogger.h"

QSBindingApplicationQueue::QSBindingApplicationQueue (ApplyFunction apply) :
    applyFunction (std::move (apply)), slots ((size_t) capacity + 1)
{
}

QSBindingApplicationQueue::~QSBindingApplicationQueue()
{
    drainTimer.stop();
}

bool QSBindingApplicationQueue::push (const QSBinding& binding, double value, float inputMin, float inputMax,
                                      BindingSource source, int sourceNumber, int samplePosition) noexcept
{
    {
        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 < 1)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            drainTimer.signal(); // for the drain's warning
            return false;
        }

        auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        slot.binding.emplace (binding);
        slot.value = value;
        slot.inputMin = inputMin;
        slot.inputMax = inputMax;
        slot.source = source;
        slot.sourceNumber = sourceNumber;
        slot.samplePosition = samplePosition;
        pushed.store (pushed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // Only once the entry can be read: a drain woken earlier could find the ring empty and sleep.
    drainTimer.signal();
    return true;
}

void QSBindingApplicationQueue::drain()
{
    take (true);
}

void QSBindingApplicationQueue::discardAll()
{
    take (false);
}

void QSBindingApplicationQueue::take (bool apply)
{
    if (const auto lost = dropped.exchange (0); lost > 0)
        qsLogWarning (juce::String (lost) + " note binding applications were dropped: the queue was full.");

    // One entry at a time: an application may lead to more applications being queued meanwhile.
    for (auto ready = fifo.getNumReady(); ready > 0; --ready)
    {
        const auto scope = fifo.read (1);

        // An application that unloaded the preset has emptied the ring meanwhile.
        if (scope.blockSize1 + scope.blockSize2 < 1)
            break;

        auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];

        if (apply && slot.binding.has_value() && applyFunction != nullptr)
            applyFunction (slot);

        slot.binding.reset();
        settled.fetch_add (1, std::memory_order_release);
    }
}
