#include "QSOnDemandTimer.h"

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <vector>

namespace
{
std::atomic<std::uint64_t> wakeRequests { 0 };
}

/*
    One per process. A signal for a sleeping timer posts the semaphore (once until the thread has
    taken it); the thread, which may lock and allocate, turns that into one asynchronous call on
    the message thread, where the sleeping timers with work waiting are started.
*/
class QSOnDemandTimer::Waker : private juce::Thread, private juce::AsyncUpdater
{
public:
    Waker() : juce::Thread ("QS timer wake") { startThread(); }

    ~Waker() override
    {
        signalThreadShouldExit();
        requests.release();
        stopThread (-1);
        cancelPendingUpdate();
    }

    void add (QSOnDemandTimer& timer)
    {
        const std::scoped_lock sl (lock);
        timers.push_back (&timer);
    }

    void remove (QSOnDemandTimer& timer)
    {
        const std::scoped_lock sl (lock);
        timers.erase (std::remove (timers.begin(), timers.end(), &timer), timers.end());
    }

    /** [any] */
    void request() noexcept
    {
        if (!requested.exchange (true, std::memory_order_acq_rel))
            requests.release();
    }

private:
    void run() override
    {
        for (;;)
        {
            requests.acquire();

            if (threadShouldExit())
                return;

            // Cleared before the call is asked for: a request made after this posts again, and
            // one made before it is seen by the call.
            requested.store (false, std::memory_order_release);
            triggerAsyncUpdate();
        }
    }

    void handleAsyncUpdate() override
    {
        wakeRequests.fetch_add (1, std::memory_order_relaxed);

        // Only starts timers: the work runs in their own ticks, outside this lock, so that work
        // which makes or destroys an instance cannot meet the list half changed.
        const std::scoped_lock sl (lock);

        for (auto* timer : timers)
            if (!timer->awake.load() && timer->pending.load())
                timer->wake();
    }

    // Owners may be made and destroyed off the message thread; the audio thread never takes it.
    std::mutex lock;
    std::vector<QSOnDemandTimer*> timers;
    std::counting_semaphore<> requests { 0 };
    std::atomic<bool> requested { false };
};

QSOnDemandTimer::QSOnDemandTimer (int busyInterval, std::function<bool()> workToDo, int lingerMs) :
    busyIntervalMs (juce::jmax (1, busyInterval)),
    quietTicksBeforeStopping (juce::jmax (1, lingerMs / busyIntervalMs)),
    work (std::move (workToDo))
{
    waker->add (*this);
}

QSOnDemandTimer::~QSOnDemandTimer()
{
    stop();
}

std::uint64_t QSOnDemandTimer::getNumWakeRequests() noexcept
{
    return wakeRequests.load (std::memory_order_relaxed);
}

void QSOnDemandTimer::signal() noexcept
{
    // Both in one total order with sleep()'s: either this sees the timer asleep and asks for a
    // wake-up, or sleep() sees the work and starts again.
    pending.store (true);

    if (!awake.load())
        waker->request();
}

void QSOnDemandTimer::start()
{
    pending.store (true);

    if (!stopped && !isTimerRunning())
        wake();
}

void QSOnDemandTimer::stop()
{
    if (!stopped)
        waker->remove (*this);

    stopped = true;
    awake.store (true); // signals from here on ask nobody
    stopTimer();
}

void QSOnDemandTimer::wake()
{
    // The first tick comes at once; it sets the busy interval.
    quietTicks = 0;
    awake.store (true);
    startTimer (1);
}

void QSOnDemandTimer::sleep()
{
    stopTimer();
    awake.store (false);

    if (pending.load())
        wake();
}

void QSOnDemandTimer::timerCallback()
{
    ticks.fetch_add (1, std::memory_order_relaxed);

    if (getTimerInterval() != busyIntervalMs)
        startTimer (busyIntervalMs);

    // Taken before the work: a signal given while it runs is seen by the next tick.
    const auto signalled = pending.exchange (false);
    const auto waiting = work != nullptr && work();

    if (signalled || waiting)
        quietTicks = 0;
    else if (++quietTicks >= quietTicksBeforeStopping)
        sleep();
}
