#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>

/*
    A message-thread timer that runs only while there is work for it, so that an instance nobody
    plays or moves makes no periodic wake-ups.

    Whoever queues work says so. Off the message thread (the audio thread, a host's parameter
    thread) that is signal(): an atomic store, and, when the timer sleeps, a post to a semaphore;
    neither locks, allocates or waits. Starting a juce::Timer there would take the timer thread's
    lock and may grow its list, and posting a message (what juce::AsyncUpdater does) takes the
    message queue's lock and allocates on some platforms, so neither may happen on the audio
    thread. On the message thread, start() runs the timer at once.

    While it runs, the timer ticks every busyIntervalMs and calls the work; it stops once it has
    found nothing new for lingerMs, so a run of work (a host's automation, a player's key
    switches) is drained as promptly as by a timer that never stops, and a signal during a run
    costs only the store. A signal that arrives while the timer sleeps wakes one thread that every
    instance in the process shares, blocked on that semaphore; it asks the message thread to start
    the sleeping timers with work waiting, whose first tick then comes at once. So nothing is
    lost, and while nobody signals, neither that thread nor the message thread wakes.
*/
class QSOnDemandTimer : private juce::Timer
{
public:
    static constexpr int defaultLingerMs = 1000;

    /** work runs on the message thread and returns true while it waits for something nobody
        signals (a count that drops by itself), which keeps the timer running. [message] */
    QSOnDemandTimer (int busyIntervalMs, std::function<bool()> work, int lingerMs = defaultLingerMs);
    ~QSOnDemandTimer() override;

    /** Work is waiting; a sleeping timer is woken through the shared thread. Never locks,
        allocates or waits. [any] */
    void signal() noexcept;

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

    /** How often, in this process, a signal from another thread has had the message thread look
        for sleeping timers to start. [any] */
    static std::uint64_t getNumWakeRequests() noexcept;

private:
    class Waker;

    void timerCallback() override;
    void wake();
    void sleep();

    const int busyIntervalMs;
    const int quietTicksBeforeStopping;
    std::function<bool()> work;
    std::atomic<bool> pending { false };
    // True from wake() to sleep(): while it holds, a signal needs no wake-up.
    std::atomic<bool> awake { false };
    std::atomic<std::uint64_t> ticks { 0 };
    int quietTicks = 0;
    bool stopped = false;
    juce::SharedResourcePointer<Waker> waker;

    JUCE_DECLARE_NON_COPYABLE (QSOnDemandTimer)
};
