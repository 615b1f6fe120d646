#include "QSStreamingThreadPool.h"

#include <thread>

class QSStreamingThreadPool::Worker : public juce::Thread
{
public:
    explicit Worker (QSStreamingThreadPool& ownerPool) : juce::Thread (QSStreamingThreadPool::threadName), pool (ownerPool) { }

    void run() override { pool.runWorker(); }

private:
    QSStreamingThreadPool& pool;
};

class QSStreamingThreadPool::Waker : public juce::Thread
{
public:
    explicit Waker (QSStreamingThreadPool& ownerPool) : juce::Thread ("WavePlayers waker"), pool (ownerPool) { }

    void run() override
    {
        auto lastJobAt = juce::Time::getMillisecondCounter();

        while (!threadShouldExit())
        {
            const auto idle = juce::Time::getMillisecondCounter() - lastJobAt > (juce::uint32) idleAfterMs;
            wait (idle ? wakerIdlePeriodMs : wakerBusyPeriodMs);

            if (pool.wakeForUnannouncedJobs())
                lastJobAt = juce::Time::getMillisecondCounter();
        }
    }

private:
    QSStreamingThreadPool& pool;
};

QSStreamingThreadPool::QSStreamingThreadPool (int numThreads)
{
    const auto wanted = numThreads > 0 ? numThreads : juce::jmax (1, juce::SystemStats::getNumCpus());

    for (int i = 0; i < wanted; ++i)
    {
        threads.push_back (std::make_unique<Worker> (*this));
        threads.back()->startThread();
    }

    waker = std::make_unique<Waker> (*this);
    waker->startThread();
}

QSStreamingThreadPool::~QSStreamingThreadPool()
{
    waker->stopThread (-1);

    {
        const juce::SpinLock::ScopedLockType lock (queueLock);
        stopping = true;

        for (int i = 0; i < count; ++i)
            queue[(size_t) ((head + i) % queueCapacity)]->queued = false;

        count = 0;
        unannounced = 0;
    }

    for (auto& thread : threads)
        thread->signalThreadShouldExit();

    jobsAvailable.release ((std::ptrdiff_t) threads.size());

    for (auto& thread : threads)
        thread->stopThread (-1);
}

bool QSStreamingThreadPool::addJob (Job& job) noexcept
{
    return queueJob (job, true);
}

bool QSStreamingThreadPool::addJobWithoutWaking (Job& job) noexcept
{
    return queueJob (job, false);
}

bool QSStreamingThreadPool::queueJob (Job& job, bool wakeNow) noexcept
{
    // The workers hold the lock only to pop a job, so a few tries nearly always get it.
    bool locked = false;

    for (int attempt = 0; attempt < maxLockAttempts && !locked; ++attempt)
        locked = queueLock.tryEnter();

    if (!locked)
        return false;

    bool taken = true, queuedNow = false;

    if (stopping)
    {
        taken = false;
    }
    else if (job.queued.load())
    {
        // Due already: its run will see what the caller asks for.
    }
    else if (job.running.load())
    {
        // Never two runs of one job at once: this one follows when the running one ends.
        job.runAgain = true;
    }
    else if (count >= queueCapacity)
    {
        taken = false;
    }
    else
    {
        queue[(size_t) ((head + count) % queueCapacity)] = &job;
        ++count;
        job.queued = true;
        queuedNow = true;

        if (!wakeNow)
            ++unannounced;
    }

    queueLock.exit();

    if (queuedNow && wakeNow)
        jobsAvailable.release();

    return taken;
}

bool QSStreamingThreadPool::wakeForUnannouncedJobs()
{
    int jobs = 0;
    {
        const juce::SpinLock::ScopedLockType lock (queueLock);
        jobs = unannounced;
        unannounced = 0;
    }

    if (jobs > 0)
        jobsAvailable.release (jobs);

    return jobs > 0;
}

void QSStreamingThreadPool::cancelJob (Job& job)
{
    // A run that ends meanwhile may queue the job again: take it out until it neither runs nor waits.
    for (;;)
    {
        {
            const juce::SpinLock::ScopedLockType lock (queueLock);

            if (job.queued.load())
            {
                // Close the gap so the ring keeps its order. A release owed or made for it wakes a
                // thread that finds one job fewer, which is harmless.
                int kept = 0;
                for (int i = 0; i < count; ++i)
                {
                    auto* queuedJob = queue[(size_t) ((head + i) % queueCapacity)];
                    if (queuedJob != &job)
                        queue[(size_t) ((head + kept++) % queueCapacity)] = queuedJob;
                }

                count = kept;
                job.queued = false;
            }

            job.runAgain = false;

            if (!job.running.load())
                return;
        }

        // A fill takes well under a millisecond from the page cache; waiting on a condition
        // would make the worker wake us, and the queue lock must have no sleepers.
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

int QSStreamingThreadPool::getNumQueuedJobs() const
{
    const juce::SpinLock::ScopedLockType lock (queueLock);
    return count;
}

void QSStreamingThreadPool::runWorker()
{
    for (;;)
    {
        jobsAvailable.acquire();

        Job* job = nullptr;
        {
            const juce::SpinLock::ScopedLockType lock (queueLock);

            if (stopping)
                return;

            if (count == 0)
                continue;

            job = queue[(size_t) head];
            head = (head + 1) % queueCapacity;
            --count;
            // Running before unqueued: a job is never seen as neither, so a caller that asks
            // again while it is being taken does not queue a second run of it.
            job->running = true;
            job->queued = false;
        }

        job->runJob();

        bool queuedAgain = false;
        {
            const juce::SpinLock::ScopedLockType lock (queueLock);

            // Queued again before it stops running, so it is never seen as neither.
            if (job->runAgain && !stopping)
            {
                job->runAgain = false;

                if (count < queueCapacity)
                {
                    queue[(size_t) ((head + count) % queueCapacity)] = job;
                    ++count;
                    job->queued = true;
                    queuedAgain = true;
                }
            }

            job->running = false;
        }

        if (queuedAgain)
            jobsAvailable.release();
    }
}
