#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

/*
    A message-thread timer that runs only while there is work for it, so that an instance nobody
    plays or moves makes no periodic wake-ups.

    Whoever queues work says so. Off the message thread (the audio thread, a host's parameter
    thread) that is signal(): one lock-free atomic store and nothing else. Starting a juce::Timer
    there would take the timer thread's lock and may grow its list, and posting a message (what
    juce::AsyncUpdater does) takes the message queue's lock and allocates on some platforms, so
    neither may happen on the audio thread. On the message thread, start() runs the timer at once.

    While it runs, the timer ticks every busyIntervalMs and calls the work; it stops once it has
    found nothing new for lingerMs, so a run of work (a host's automation, a player's key
    switches) is drained as promptly as by a timer that never stops. A signal that arrives while
    it is stopped is found by one watcher that every instance in the process shares: it looks
    every idleCheckMs and starts the timers with work waiting, whose first tick then comes at
    once. So the first work after a quiet spell waits at most idleCheckMs; nothing is lost.
*/
class QSOnDemandTimer : private juce::Timer
{
public:
    static constexpr int idleCheckMs = 50;
    static constexpr int defaultLingerMs = 1000;

    /** work runs on the message thread and returns true while it waits for something nobody
        signals (a count that drops by itself), which keeps the timer running. [message] */
    QSOnDemandTimer (int busyIntervalMs, std::function<bool()> work, int lingerMs = defaultLingerMs);
    ~QSOnDemandTimer() override;

    /** Work is waiting; the watcher starts the timer. Never locks, allocates or waits. [any] */
    void signal() noexcept { pending.store (true, std::memory_order_release); }

    /** Work is waiting: the timer starts now. [message] */
    void start();

    /** start() on the message thread, else signal(); for callers that run on any thread, a
        host's audio thread among them. [any] */
    void signalOrStart()
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            start();
        else
            signal();
    }

    /** Stops for good: nothing signalled later runs. An owner calls it first in its destructor,
        before the state the work reads goes. [message] */
    void stop();

    /** [message] */
    bool isRunning() const noexcept { return isTimerRunning(); }

    /** How often this timer has ticked, for telling an idle instance from a busy one. [any] */
    std::uint64_t getNumTicks() const noexcept { return ticks.load (std::memory_order_relaxed); }

private:
    class Watcher;

    void timerCallback() override;
    void wake();

    const int busyIntervalMs;
    const int quietTicksBeforeStopping;
    std::function<bool()> work;
    std::atomic<bool> pending { false };
    std::atomic<std::uint64_t> ticks { 0 };
    int quietTicks = 0;
    bool stopped = false;
    juce::SharedResourcePointer<Watcher> watcher;

    JUCE_DECLARE_NON_COPYABLE (QSOnDemandTimer)
};
