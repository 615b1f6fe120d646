#include "TaskRunner.h"

namespace
{
constexpr int destructorStopTimeoutMs = 5000;
constexpr int idleWaitMs = 1000;
} // namespace

TaskRunner::TaskRunner (const juce::String& threadName)
    : juce::Thread (threadName)
{
}

TaskRunner::~TaskRunner()
{
    stopThread (destructorStopTimeoutMs);
    clearQueue();
}

void TaskRunner::addTask (std::function<void()> task)
{
    {
        const juce::ScopedLock sl (queueLock);
        queue.push_back (std::make_unique<std::function<void()>> (std::move (task)));
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    notify();
}

void TaskRunner::stopAndClear (int timeoutMs)
{
    stopThread (timeoutMs);
    clearQueue();
}

int TaskRunner::getNumPendingTasks() const
{
    const juce::ScopedLock sl (queueLock);
    return (int) queue.size();
}

void TaskRunner::clearQueue()
{
    std::vector<std::unique_ptr<std::function<void()>>> dropped;

    {
        const juce::ScopedLock sl (queueLock);
        dropped.swap (queue);
    }

    // Destroyed outside the lock: a task's captures may queue or log when they go.
}

void TaskRunner::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<std::function<void()>> task;

        {
            const juce::ScopedLock sl (queueLock);

            if (! queue.empty())
            {
                task = std::move (queue.front());
                queue.erase (queue.begin());
            }
        }

        if (task != nullptr)
        {
            (*task)();
            task.reset();
        }
        else
        {
            wait (idleWaitMs);
        }
    }

    clearQueue();
}
