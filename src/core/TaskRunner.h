#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/*
    A worker thread that runs queued tasks one at a time, oldest first.

    The thread starts with the first task and sleeps while the queue is empty. A stop is seen only
    between tasks, or by a task that checks currentTaskShouldStop between its steps; a task that
    does neither runs to its end. Tasks still queued when the runner is stopped are destroyed
    without being called. The queue lock is never held while a task runs, so a task may queue
    further tasks; they run after it, in order (a task of a stopped runner queues nothing).

    A thread is never killed: killing one that sits in a system call (an open that blocks, a read
    from a mount that hangs) aborts the process. A stop that is not seen within its time-out hands
    the old thread its task to finish alone; the runner takes new tasks on a new thread at once,
    and the old thread ends by itself once its task returns. A task that may outlast a stop must
    therefore check currentTaskShouldStop after each step that can block and touch nothing more
    once it is true.
*/
class TaskRunner
{
public:
    explicit TaskRunner (const juce::String& threadName = {});

    /** Stops the thread (waiting at most 5000 ms for a running task) and drops the queued tasks
        uncalled. A task still running after that is left to finish on its thread. */
    ~TaskRunner();

    /** Queues a task and starts the thread if it is not running. [any] */
    void addTask (std::function<void()> task);

    /** Asks the running task to stop, drops the queued tasks uncalled and waits at most timeoutMs
        for the running task to end. True when no task runs any more; false when one is still
        running (it is left to finish alone). The runner stays usable: the next addTask starts a
        thread again. [any, never from one of its tasks] */
    bool stopAndClear (int timeoutMs);

    /** Number of tasks waiting to run (not counting one that runs now). [any] */
    int getNumPendingTasks() const;

    /** True while the runner's current thread runs (not counting a thread left to finish a task
        after a stop timed out). [any] */
    bool isThreadRunning() const;

    /** Threads of destroyed runners whose task has not returned yet, in the whole process. [any] */
    static int getNumThreadsLeftToEnd() noexcept;

    const juce::String& getThreadName() const noexcept { return threadName; }

    /** True in a task whose runner was asked to stop (also on any other thread asked to exit):
        the task should return without touching anything more. [a task] */
    static bool currentTaskShouldStop() { return juce::Thread::currentThreadShouldExit(); }

private:
    class Worker;

    /** Destroys workers left to finish a task once their thread has ended. [any, under workerLock] */
    void reapFinishedWorkers();

    const juce::String threadName;
    mutable juce::CriticalSection workerLock;
    std::unique_ptr<Worker> worker;
    std::vector<std::unique_ptr<Worker>> unfinishedWorkers;

    JUCE_DECLARE_NON_COPYABLE (TaskRunner)
};
