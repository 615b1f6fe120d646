#pragma once

#include "BindingSource.h"
#include "core/QSOnDemandTimer.h"
#include "engine/QSBinding.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/*
    Binding applications that arrive on the audio thread (note mappings answering the block's key
    events) and must change the preset tree, whose listeners (the performance view, the runtime
    model) may only run on the message thread.

    The audio thread pushes a copy of the binding with its value and source into a fixed-capacity
    ring; copying a binding allocates nothing, and telling the drain that work waits is one atomic
    store. The drain, a timer on the message thread that runs only while entries come, takes them
    out in the order they were pushed and hands each to the apply function, which writes through
    the undo manager as every binding write does. When the ring is full an application is dropped and
    counted; the next drain logs how many were lost. The pusher can tell when everything it pushed
    has been applied, which is when the values it holds ahead of the tree may be let go.
*/
class QSBindingApplicationQueue
{
public:
    static constexpr int capacity = 1024;
    static constexpr int drainIntervalMs = 10;

    struct Application
    {
        std::optional<QSBinding> binding;
        double value = 0.0;
        float inputMin = 0.0f;
        float inputMax = 1.0f;
        BindingSource source = BindingSource::control;
        int sourceNumber = 0;
        int samplePosition = 0;
    };

    using ApplyFunction = std::function<void (const Application&)>;

    /** [message] */
    explicit QSBindingApplicationQueue (ApplyFunction apply);
    ~QSBindingApplicationQueue();

    /** Queues one application; false when the ring is full. One producer at a time. [audio] */
    bool push (const QSBinding& binding, double value, float inputMin, float inputMax, BindingSource source, int sourceNumber,
               int samplePosition) noexcept;

    /** Applies every queued entry, oldest first. [message] */
    void drain();

    /** Forgets what is queued without applying it. [message] */
    void discardAll();

    /** [any] */
    int getNumQueued() const noexcept { return fifo.getNumReady(); }
    /** Applications dropped because the ring was full, since the last drain. [any] */
    int getNumDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

    /** True once every application pushed so far has been applied (its listeners have run) or
        discarded. Only meaningful on the pushing thread. [audio] */
    bool hasSettledEverythingPushed() const noexcept
    {
        return settled.load (std::memory_order_acquire) >= pushed.load (std::memory_order_relaxed);
    }

    /** The timer that drains the ring; it stops while nothing comes. [message] */
    const QSOnDemandTimer& getDrainTimer() const noexcept { return drainTimer; }

private:
    void take (bool apply);

    ApplyFunction applyFunction;
    juce::AbstractFifo fifo { capacity + 1 }; // one slot stays free to tell full from empty
    std::vector<Application> slots;
    std::atomic<int> dropped { 0 };
    std::atomic<std::uint64_t> pushed { 0 }, settled { 0 };
    QSOnDemandTimer drainTimer { drainIntervalMs, [this]
                                 {
                                     drain();
                                     return false;
                                 } };

    JUCE_DECLARE_NON_COPYABLE (QSBindingApplicationQueue)
};
