#include "engine/QSStreamingThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace
{
/** Counts its runs and how many of them overlapped. */
class CountingJob : public QSStreamingThreadPool::Job
{
public:
    void runJob() override
    {
        const auto now = ++inFlight;
        maxInFlight = std::max (maxInFlight.load(), now);
        juce::Thread::sleep (1);
        ++runs;
        --inFlight;
    }

    std::atomic<int> inFlight { 0 }, maxInFlight { 0 }, runs { 0 };
};

/** One of many jobs that count, together, how many of them ran at once. */
class SharedCountingJob : public QSStreamingThreadPool::Job
{
public:
    explicit SharedCountingJob (CountingJob& counts) : shared (counts) { }

    void runJob() override
    {
        ++ownRuns;
        shared.runJob();
    }

    CountingJob& shared;
    std::atomic<int> ownRuns { 0 };
};
} // namespace

TEST (QSStreamingThreadPoolTest, AJobAskedForWhileItRunsRunsAgainAfterwardsNeverAlongside)
{
    QSStreamingThreadPool pool (8);
    CountingJob job;

    // Asked for far more often than it can run, from one thread, as the audio thread would,
    // until it has run a number of times however slow the machine.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (job.runs.load() <= 10 && juce::Time::getMillisecondCounter() < giveUp)
        pool.addJob (job);

    pool.cancelJob (job);

    EXPECT_EQ (job.maxInFlight.load(), 1);
    EXPECT_EQ (job.inFlight.load(), 0);
    EXPECT_GT (job.runs.load(), 10);

    // After the cancel nothing is queued or running, and no run follows.
    EXPECT_FALSE (job.isQueuedOrRunning());
    const auto runs = job.runs.load();
    juce::Thread::sleep (20);
    EXPECT_EQ (job.runs.load(), runs);
}

TEST (QSStreamingThreadPoolTest, AJobAskedForDuringItsRunIsNotLost)
{
    QSStreamingThreadPool pool (2);
    CountingJob job;

    // The audio thread asks again in its next block when the pool's lock was busy; so does this.
    const auto askUntilTaken = [&pool, &job]
    {
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        while (!pool.addJob (job))
            if (juce::Time::getMillisecondCounter() > giveUp)
                return false;
        return true;
    };

    const auto waitUntil = [] (auto condition)
    {
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        while (!condition() && juce::Time::getMillisecondCounter() <= giveUp)
            juce::Thread::sleep (0);
    };

    ASSERT_TRUE (askUntilTaken());

    // Wait (bounded) until it has left the queue, then ask again: a second run must follow.
    waitUntil ([&job] { return job.inFlight.load() > 0 || job.runs.load() > 0; });
    ASSERT_TRUE (askUntilTaken());

    waitUntil ([&job] { return job.runs.load() >= 2 && !job.isQueuedOrRunning(); });

    EXPECT_EQ (job.runs.load(), 2);
    EXPECT_FALSE (job.isQueuedOrRunning());
    pool.cancelJob (job);
}

TEST (QSStreamingThreadPoolTest, JobsQueuedWithoutWakingAreRunByTheWakersThreadsAndAPoolWithSomeLeftStops)
{
    CountingJob jobs[32];
    {
        QSStreamingThreadPool pool (4);

        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        for (auto& job : jobs)
            while (!pool.addJobWithoutWaking (job) && juce::Time::getMillisecondCounter() < giveUp)
                juce::Thread::yield();

        const auto allRan = [&jobs]
        {
            for (const auto& job : jobs)
                if (job.runs.load() == 0 || job.isQueuedOrRunning())
                    return false;
            return true;
        };

        while (!allRan() && juce::Time::getMillisecondCounter() < giveUp)
            juce::Thread::sleep (1);

        ASSERT_TRUE (allRan());
        for (const auto& job : jobs)
            EXPECT_EQ (job.runs.load(), 1);

        // Queued again with nobody woken yet: the pool still stops, dropping them.
        for (auto& job : jobs)
            pool.addJobWithoutWaking (job);
    }

    for (const auto& job : jobs)
        EXPECT_FALSE (job.isQueuedOrRunning());
}

TEST (QSStreamingThreadPoolTest, JobsAddedFasterThanAWorkerRunsThemAreSharedOutAndAllRunOnce)
{
    // A worker awake takes the next job itself, so an add wakes another only when the queue
    // outgrows the workers awake; a queue that grows must still spread over the pool.
    QSStreamingThreadPool pool (4);
    CountingJob counts;
    std::vector<std::unique_ptr<SharedCountingJob>> jobs;
    for (int i = 0; i < 32; ++i)
        jobs.push_back (std::make_unique<SharedCountingJob> (counts));

    // From a pool whose workers all sleep, as between the fills of a render.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (pool.getNumIdleWorkers() < pool.getNumThreads() && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep (1);
    ASSERT_EQ (pool.getNumIdleWorkers(), pool.getNumThreads());

    for (auto& job : jobs)
        while (!pool.addJob (*job) && juce::Time::getMillisecondCounter() < giveUp)
            juce::Thread::sleep (0);

    while (counts.runs.load() < (int) jobs.size() && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep (1);

    ASSERT_EQ (counts.runs.load(), (int) jobs.size());
    EXPECT_GE (counts.maxInFlight.load(), 2);

    for (auto& job : jobs)
    {
        EXPECT_EQ (job->ownRuns.load(), 1);
        pool.cancelJob (*job);
    }
}

TEST (QSStreamingThreadPoolTest, AnIdlePoolsWakerSleepsUntilAJobComesAndThatJobStillRuns)
{
    QSStreamingThreadPool pool (2);
    CountingJob job;

    const auto waitUntil = [] (auto condition)
    {
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        while (!condition() && juce::Time::getMillisecondCounter() <= giveUp)
            juce::Thread::sleep (1);
        return condition();
    };

    // Twice, so a waker woken by a job goes back to sleep after the next silence too.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (waitUntil ([&pool] { return pool.isWakerAsleep(); }))
            << "the waker still looks for jobs " << QSStreamingThreadPool::wakerSleepAfterMs << " ms after the last";

        // Asleep means no looks at all, where a waker looking every few milliseconds makes dozens.
        const auto looksAsleep = pool.getNumWakerLooks();
        juce::Thread::sleep (300);
        EXPECT_EQ (pool.getNumWakerLooks(), looksAsleep);
        EXPECT_TRUE (pool.isWakerAsleep());

        // Queued as the audio thread queues: nobody but the waker wakes a worker for it.
        const auto runsBefore = job.runs.load();
        ASSERT_TRUE (waitUntil ([&pool, &job] { return pool.addJobWithoutWaking (job); }));
        EXPECT_TRUE (waitUntil ([&job, runsBefore] { return job.runs.load() > runsBefore && !job.isQueuedOrRunning(); }));
        EXPECT_GT (pool.getNumWakerLooks(), looksAsleep);
    }
}
