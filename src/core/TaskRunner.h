#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

/*
    A worker thread that runs queued tasks one at a time, oldest first.

    The thread starts with the first task and sleeps while the queue is empty. An exit request is
    seen only between tasks: a task, once called, runs to its end. Tasks still queued when the
    thread is stopped are destroyed without being called. The queue lock is never held while a task
    runs, so a task may queue further tasks; they run after it, in order.
*/
class TaskRunner : private juce::Thread
{
public:
    explicit TaskRunner (const juce::String& threadName = {});

    /** Stops the thread (5000 ms, then by force) and drops the queued tasks uncalled. */
    ~TaskRunner() override;

    /** Queues a task and starts the thread if it is not running. [any] */
    void addTask (std::function<void()> task);

    /** Stops the thread with the given time-out and drops the queued tasks uncalled. The runner
        stays usable: the next addTask starts the thread again. [any, never from one of its tasks] */
    void stopAndClear (int timeoutMs);

    /** Number of tasks waiting to run (not counting one that runs now). [any] */
    int getNumPendingTasks() const;

    using juce::Thread::isThreadRunning;
    using juce::Thread::getThreadName;

private:
    void run() override;
    void clearQueue();

    juce::CriticalSection queueLock;
    std::vector<std::unique_ptr<std::function<void()>>> queue;

    JUCE_DECLARE_NON_COPYABLE (TaskRunner)
};
