#include "core/TaskRunner.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
/** Records the order in which tasks ran and whether two ever overlapped. */
struct Recorder
{
    void enter (int id)
    {
        if (running.fetch_add (1) != 0)
            overlapped = true;

        const std::lock_guard<std::mutex> guard (mutex);
        order.push_back (id);
    }

    void leave() { running.fetch_sub (1); }

    std::vector<int> getOrder()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return order;
    }

    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
};
} // namespace

TEST (TaskRunner, RunsTasksOneAtATimeOldestFirst)
{
    Recorder recorder;
    TaskRunner runner ("Test Runner");

    for (int i = 0; i < 20; ++i)
        runner.addTask ([&recorder, i] {
            recorder.enter (i);
            juce::Thread::yield();
            recorder.leave();
        });

    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.getOrder().size() == 20; }));

    std::vector<int> expected (20);
    for (int i = 0; i < 20; ++i)
        expected[(size_t) i] = i;

    EXPECT_EQ (recorder.getOrder(), expected);
    EXPECT_FALSE (recorder.overlapped.load());
}

TEST (TaskRunner, TaskAddedDuringALongTaskWaitsForIt)
{
    std::atomic<bool> release { false }, longStarted { false }, longDone { false }, secondRan { false };
    std::atomic<bool> secondSawLongDone { false };
    TaskRunner runner;

    runner.addTask ([&] {
        longStarted = true;
        while (! release)
            juce::Thread::sleep (1);
        longDone = true;
    });

    ASSERT_TRUE (qstest::pumpUntil ([&] { return longStarted.load(); }));

    runner.addTask ([&] {
        secondSawLongDone = longDone.load();
        secondRan = true;
    });

    EXPECT_FALSE (secondRan.load());
    release = true;

    ASSERT_TRUE (qstest::pumpUntil ([&] { return secondRan.load(); }));
    EXPECT_TRUE (secondSawLongDone.load());
}

TEST (TaskRunner, ATaskMayQueueTasksThatRunAfterIt)
{
    Recorder recorder;
    TaskRunner runner;

    runner.addTask ([&] {
        recorder.enter (1);
        runner.addTask ([&] { recorder.enter (3); recorder.leave(); });
        recorder.leave();
    });
    runner.addTask ([&] { recorder.enter (2); recorder.leave(); });

    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.getOrder().size() == 3; }));
    EXPECT_EQ (recorder.getOrder(), (std::vector<int> { 1, 2, 3 }));
}

TEST (TaskRunner, DestructionDropsQueuedTasksUncalled)
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> blockerStarted { false };

    {
        TaskRunner runner;
        // The blocker runs until the destructor asks the thread to exit; the exit is then seen
        // between tasks, before the next one.
        runner.addTask ([&] {
            blockerStarted = true;
            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (1);
        });

        ASSERT_TRUE (qstest::pumpUntil ([&] { return blockerStarted.load(); }));

        for (int i = 0; i < 10; ++i)
            runner.addTask ([&] { ++calls; });

        EXPECT_EQ (runner.getNumPendingTasks(), 10);
    }

    EXPECT_EQ (calls.load(), 0);
}

TEST (TaskRunner, StopAndClearDropsTasksAndTheRunnerStaysUsable)
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> blockerStarted { false };
    TaskRunner runner;

    runner.addTask ([&] {
        blockerStarted = true;
        while (! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
    });
    ASSERT_TRUE (qstest::pumpUntil ([&] { return blockerStarted.load(); }));

    for (int i = 0; i < 10; ++i)
        runner.addTask ([&] { ++calls; });

    runner.stopAndClear (5000);

    EXPECT_FALSE (runner.isThreadRunning());
    EXPECT_EQ (runner.getNumPendingTasks(), 0);
    EXPECT_EQ (calls.load(), 0);

    std::atomic<bool> ran { false };
    runner.addTask ([&] { ran = true; });
    EXPECT_TRUE (qstest::pumpUntil ([&] { return ran.load(); }));
    EXPECT_EQ (calls.load(), 0);
}

TEST (TaskRunner, IdleRunnerTakesANewTaskAtOnce)
{
    TaskRunner runner ("Idle");
    std::atomic<int> calls { 0 };

    runner.addTask ([&] { ++calls; });
    ASSERT_TRUE (qstest::pumpUntil ([&] { return calls.load() == 1; }));

    // The worker now waits for work; a new task must wake it rather than wait out the idle period.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    runner.addTask ([&] { ++calls; });
    ASSERT_TRUE (qstest::pumpUntil ([&] { return calls.load() == 2; }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 900.0);
}

// A task stuck in a call that does not look at the stop (an open() that blocks) must not be killed:
// killing a thread inside a system call aborts the process. The runner goes on with a new thread
// and the stuck task still finishes normally once its call returns.
TEST (TaskRunner, AStopThatTimesOutLeavesTheStuckTaskToFinishAndTakesNewTasks)
{
    juce::WaitableEvent release;
    std::atomic<bool> stuckStarted { false }, stuckFinished { false }, queuedRan { false }, laterRan { false };
    std::atomic<bool> stuckSawStop { false };

    {
        TaskRunner runner ("Stuck");

        runner.addTask (
            [&]
            {
                stuckStarted = true;
                release.wait (10000);
                stuckSawStop = TaskRunner::currentTaskShouldStop();
                stuckFinished = true;
            });
        runner.addTask ([&] { queuedRan = true; });
        ASSERT_TRUE (qstest::pumpUntil ([&] { return stuckStarted.load(); }));

        const auto stopped = runner.stopAndClear (50);
        EXPECT_FALSE (stopped);
        EXPECT_FALSE (stuckFinished.load());
        EXPECT_EQ (runner.getNumPendingTasks(), 0);

        // New work does not wait for the stuck task.
        runner.addTask ([&] { laterRan = true; });
        EXPECT_TRUE (qstest::pumpUntil ([&] { return laterRan.load(); }));
        EXPECT_FALSE (stuckFinished.load());

        release.signal();
        EXPECT_TRUE (qstest::pumpUntil ([&] { return stuckFinished.load(); }));
    }

    EXPECT_TRUE (stuckSawStop.load());
    EXPECT_FALSE (queuedRan.load());
}

// The same at destruction: the destructor's wait is bounded and kills nothing.
TEST (TaskRunner, DestructionWithAStuckTaskReturnsWithoutKillingIt)
{
    auto release = std::make_shared<juce::WaitableEvent>();
    auto finished = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> started { false };

    {
        auto runner = std::make_unique<TaskRunner> ("Stuck At Exit");
        runner->addTask (
            [release, finished, &started]
            {
                started = true;
                release->wait (20000);
                *finished = true;
            });
        ASSERT_TRUE (qstest::pumpUntil ([&] { return started.load(); }));

        runner.reset();
    }

    EXPECT_FALSE (finished->load());
    EXPECT_EQ (TaskRunner::getNumThreadsLeftToEnd(), 1);
    release->signal();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return finished->load(); }));
    // Once the task returns its thread and worker go too: nothing is leaked.
    EXPECT_TRUE (qstest::pumpUntil ([] { return TaskRunner::getNumThreadsLeftToEnd() == 0; }));
}
