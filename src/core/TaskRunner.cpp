#include "TaskRunner.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

namespace
{
constexpr int destructorStopTimeoutMs = 5000;
constexpr int idleWaitMs = 1000;
std::atomic<int> threadsLeftToEnd { 0 };
} // namespace

/** One thread and its queue. A worker that is asked to stop never takes a task again. */
class TaskRunner::Worker : public juce::Thread
{
public:
    Worker (const TaskRunner& runnerToUse, const juce::String& name) : juce::Thread (name), runner (&runnerToUse) { }

    ~Worker() override
    {
        // Only destroyed once the thread has ended (or never, see the runner's destructor).
        jassert (!isThreadRunning());
    }

    void add (std::function<void()> task)
    {
        {
            const juce::ScopedLock sl (queueLock);
            queue.push_back (std::make_unique<std::function<void()>> (std::move (task)));
        }

        if (!isThreadRunning())
            startThread (juce::Thread::Priority::low);

        notify();
    }

    void askToStop()
    {
        signalThreadShouldExit();
        clearQueue();
        notify();
    }

    int getNumPending() const
    {
        const juce::ScopedLock sl (queueLock);
        return (int) queue.size();
    }

    void clearQueue()
    {
        std::deque<std::unique_ptr<std::function<void()>>> dropped;

        {
            const juce::ScopedLock sl (queueLock);
            dropped.swap (queue);
        }

        // Destroyed outside the lock: a task's captures may queue or log when they go.
    }

    /** Whether the calling thread is a worker of this runner that was asked to stop. */
    static bool isStoppedWorkerOf (const TaskRunner& runnerToCheck)
    {
        auto* worker = dynamic_cast<Worker*> (juce::Thread::getCurrentThread());
        return worker != nullptr && worker->runner == &runnerToCheck && worker->threadShouldExit();
    }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            std::unique_ptr<std::function<void()>> task;

            {
                const juce::ScopedLock sl (queueLock);

                if (!queue.empty())
                {
                    task = std::move (queue.front());
                    queue.pop_front();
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
        runEnded.signal();
    }

public:
    /** Lets a worker whose task did not stop outlive its runner: a thread of its own waits for the
        task to return and then destroys the worker, so nothing is leaked once the task ends. */
    static void leaveToEnd (std::unique_ptr<Worker> worker)
    {
        ++threadsLeftToEnd;
        std::thread ([w = worker.release()]
                     {
                         w->runEnded.wait (-1);
                         w->waitForThreadToExit (-1);
                         delete w;
                         --threadsLeftToEnd;
                     })
            .detach();
    }

private:
    juce::WaitableEvent runEnded { true };

    // Compared only, never followed: a worker may outlive its runner.
    const TaskRunner* const runner;
    juce::CriticalSection queueLock;
    // A deque: a preset's load queues a task per sound, and taking the oldest must not move the rest.
    std::deque<std::unique_ptr<std::function<void()>>> queue;
};

TaskRunner::TaskRunner (const juce::String& name) : threadName (name) { }

TaskRunner::~TaskRunner()
{
    stopAndClear (destructorStopTimeoutMs);

    const juce::ScopedLock sl (workerLock);
    reapFinishedWorkers();

    // A task stuck in a system call: its thread is left to end by itself, with its worker, rather
    // than killed (which aborts the process) or waited for without end.
    for (auto& unfinished : unfinishedWorkers)
    {
        juce::Logger::writeToLog ("TaskRunner: a task of " + threadName + " did not stop; its thread is left to end by itself");
        Worker::leaveToEnd (std::move (unfinished));
    }

    unfinishedWorkers.clear();
}

void TaskRunner::addTask (std::function<void()> task)
{
    // A task of a stopped runner that queues more work: the stop drops that work too.
    if (Worker::isStoppedWorkerOf (*this))
        return;

    const juce::ScopedLock sl (workerLock);
    reapFinishedWorkers();

    if (worker == nullptr)
        worker = std::make_unique<Worker> (*this, threadName);

    worker->add (std::move (task));
}

bool TaskRunner::stopAndClear (int timeoutMs)
{
    std::unique_ptr<Worker> stopping;

    {
        const juce::ScopedLock sl (workerLock);
        reapFinishedWorkers();
        stopping = std::move (worker);
    }

    if (stopping == nullptr)
        return true;

    // Not under the worker lock: a task that runs now may still queue (and have it dropped).
    stopping->askToStop();
    const bool stopped = stopping->waitForThreadToExit (juce::jmax (0, timeoutMs));

    if (!stopped)
    {
        const juce::ScopedLock sl (workerLock);
        unfinishedWorkers.push_back (std::move (stopping));
    }

    return stopped;
}

int TaskRunner::getNumThreadsLeftToEnd() noexcept
{
    return threadsLeftToEnd.load();
}

int TaskRunner::getNumPendingTasks() const
{
    const juce::ScopedLock sl (workerLock);
    return worker != nullptr ? worker->getNumPending() : 0;
}

bool TaskRunner::isThreadRunning() const
{
    const juce::ScopedLock sl (workerLock);
    return worker != nullptr && worker->isThreadRunning();
}

void TaskRunner::reapFinishedWorkers()
{
    unfinishedWorkers.erase (std::remove_if (unfinishedWorkers.begin(), unfinishedWorkers.end(),
                                             [] (const std::unique_ptr<Worker>& w) { return !w->isThreadRunning(); }),
                             unfinishedWorkers.end());
}
