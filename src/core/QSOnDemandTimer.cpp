#include "QSOnDemandTimer.h"

#include <algorithm>
#include <mutex>
#include <vector>

class QSOnDemandTimer::Watcher : private juce::Timer
{
public:
    Watcher() { startTimer (idleCheckMs); }
    ~Watcher() override { stopTimer(); }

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

private:
    void timerCallback() override
    {
        // Only starts timers: the work runs in their own ticks, outside this lock, so that work
        // which makes or destroys an instance cannot meet the list half changed.
        const std::scoped_lock sl (lock);

        for (auto* timer : timers)
            if (timer->pending.load (std::memory_order_acquire) && !timer->isTimerRunning())
                timer->wake();
    }

    // Owners may be made and destroyed off the message thread; the audio thread never takes it.
    std::mutex lock;
    std::vector<QSOnDemandTimer*> timers;
};

QSOnDemandTimer::QSOnDemandTimer (int busyInterval, std::function<bool()> workToDo, int lingerMs) :
    busyIntervalMs (juce::jmax (1, busyInterval)),
    quietTicksBeforeStopping (juce::jmax (1, lingerMs / busyIntervalMs)),
    work (std::move (workToDo))
{
    watcher->add (*this);
}

QSOnDemandTimer::~QSOnDemandTimer()
{
    stop();
}

void QSOnDemandTimer::start()
{
    signal();

    if (!stopped && !isTimerRunning())
        wake();
}

void QSOnDemandTimer::stop()
{
    if (!stopped)
        watcher->remove (*this);

    stopped = true;
    stopTimer();
}

void QSOnDemandTimer::wake()
{
    // The first tick comes at once; it sets the busy interval.
    quietTicks = 0;
    startTimer (1);
}

void QSOnDemandTimer::timerCallback()
{
    ticks.fetch_add (1, std::memory_order_relaxed);

    if (getTimerInterval() != busyIntervalMs)
        startTimer (busyIntervalMs);

    // Taken before the work: a signal given while it runs is seen by the next tick.
    const auto signalled = pending.exchange (false, std::memory_order_acq_rel);
    const auto waiting = work != nullptr && work();

    if (signalled || waiting)
        quietTicks = 0;
    else if (++quietTicks >= quietTicksBeforeStopping)
        stopTimer(); // a signal given since the exchange above stays set for the watcher
}
