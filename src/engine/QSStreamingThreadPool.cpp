#include "QSStreamingThreadPool.h"

#include <cerrno>
#include <thread>

void QSStreamingThreadPool::QueueLock::enter() const noexcept
{
    for (int attempt = 0;; ++attempt)
    {
        if (!taken.load (std::memory_order_relaxed) && tryEnter())
            return;

        if (attempt < 256)
        {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        else
        {
            // The holder was preempted: let it run rather than yield to it turn after turn.
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }
}

#if defined(__linux__)
QSStreamingThreadPool::JobSemaphore::JobSemaphore()
{
    sem_init (&semaphore, 0, 0);
}
QSStreamingThreadPool::JobSemaphore::~JobSemaphore()
{
    sem_destroy (&semaphore);
}

void QSStreamingThreadPool::JobSemaphore::release (int count) noexcept
{
    // A post makes a system call only when a thread sleeps on the semaphore.
    for (int i = 0; i < count; ++i)
        sem_post (&semaphore);
}

void QSStreamingThreadPool::JobSemaphore::acquire() noexcept
{
    while (sem_wait (&semaphore) != 0 && errno == EINTR)
    {
    }
}
#else
QSStreamingThreadPool::JobSemaphore::JobSemaphore() = default;
QSStreamingThreadPool::JobSemaphore::~JobSemaphore() = default;
void QSStreamingThreadPool::JobSemaphore::release (int count) noexcept
{
    semaphore.release ((std::ptrdiff_t) count);
}
void QSStreamingThreadPool::JobSemaphore::acquire() noexcept
{
    semaphore.acquire();
}
#endif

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
            const auto idleFor = juce::Time::getMillisecondCounter() - lastJobAt;

            if (idleFor > (juce::uint32) wakerSleepAfterMs && pool.markWakerAsleepIfIdle())
            {
                // Until a job queued without waking (or the destructor) posts it; then look at once,
                // as the job that posted waits for the workers' wake-up. Idle until that look finds
                // a job queued without waking: a gathered one (an offline render's) is looked after
                // at the idle pace, as before the sleep.
                pool.wakerWanted.acquire();
                lastJobAt = juce::Time::getMillisecondCounter() - (juce::uint32) idleAfterMs - 1;
            }
            else
            {
                wait (idleFor > (juce::uint32) idleAfterMs ? wakerIdlePeriodMs : wakerBusyPeriodMs);
            }

            pool.wakerLooks.fetch_add (1, std::memory_order_relaxed);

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
    waker->signalThreadShouldExit();
    wakerWanted.release();
    waker->stopThread (-1);

    {
        const QueueLock::ScopedLockType lock (queueLock);
        stopping = true;

        for (int i = 0; i < count; ++i)
            queue[(size_t) ((head + i) % queueCapacity)]->queued = false;

        count = 0;
        unannounced = 0;
    }

    for (auto& thread : threads)
        thread->signalThreadShouldExit();

    jobsAvailable.release ((int) threads.size());

    for (auto& thread : threads)
        thread->stopThread (-1);
}

bool QSStreamingThreadPool::addJob (Job& job) noexcept
{
    return queueJob (job, Wake::now);
}

bool QSStreamingThreadPool::addJobWithoutWaking (Job& job) noexcept
{
    return queueJob (job, Wake::never);
}

bool QSStreamingThreadPool::addJobGathering (Job& job) noexcept
{
    return queueJob (job, Wake::forWholeShares);
}

bool QSStreamingThreadPool::queueJob (Job& job, Wake wake) noexcept
{
    // The workers hold the lock only to pop a job, so a few tries nearly always get it.
    bool locked = false;

    for (int attempt = 0; attempt < maxLockAttempts && !locked; ++attempt)
        locked = queueLock.tryEnter();

    if (!locked)
        return false;

    bool taken = true;
    int wakeUps = 0;
    bool postWaker = false;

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

        if (wake == Wake::never)
            ++unannounced;
        else
            wakeUps = takeWakeUps (wake == Wake::forWholeShares);

        // Jobs left to the waker, wholly or in part, need it looking. Taking the mark here makes
        // this the one post a sleeping waker gets; a post finding it not yet in its wait makes
        // no system call.
        if (wake != Wake::now && wakerAsleep)
        {
            wakerAsleep = false;
            postWaker = true;
        }
    }

    queueLock.exit();

    if (wakeUps > 0)
        jobsAvailable.release (wakeUps);

    if (postWaker)
        wakerWanted.release();

    return taken;
}

int QSStreamingThreadPool::takeWakeUps (bool wholeSharesOnly) noexcept
{
    // Every worker awake, busy or not, and every one a wake-up is owed to looks at the queue
    // before it sleeps; wake more only for the jobs beyond what they take on soon.
    const auto lookingWorkers = getNumThreads() - idleWorkers + wakesOwed;
    const auto sleepingWorkers = idleWorkers - wakesOwed;
    const auto wanted = wholeSharesOnly ? count / jobsPerWorker : (count + jobsPerWorker - 1) / jobsPerWorker;
    const auto wakeUps = juce::jlimit (0, juce::jmax (0, sleepingWorkers), wanted - lookingWorkers);
    wakesOwed += wakeUps;
    return wakeUps;
}

bool QSStreamingThreadPool::wakeForUnannouncedJobs() noexcept
{
    bool any = false;
    int wakeUps = 0;
    {
        const QueueLock::ScopedLockType lock (queueLock);
        any = unannounced > 0;
        unannounced = 0;

        // Also for jobs queued gathering, which nobody may have woken for.
        if (count > 0)
            wakeUps = takeWakeUps (false);
    }

    if (wakeUps > 0)
        jobsAvailable.release (wakeUps);

    return any;
}

bool QSStreamingThreadPool::markWakerAsleepIfIdle() noexcept
{
    // In the same hold as the empty queue is seen: a job queued afterwards finds the mark.
    const QueueLock::ScopedLockType lock (queueLock);

    if (count > 0 || unannounced > 0 || stopping)
        return false;

    wakerAsleep = true;
    return true;
}

bool QSStreamingThreadPool::isWakerAsleep() const
{
    const QueueLock::ScopedLockType lock (queueLock);
    return wakerAsleep;
}

void QSStreamingThreadPool::wakeForQueuedJobs() noexcept
{
    wakeForUnannouncedJobs();
}

void QSStreamingThreadPool::cancelJob (Job& job)
{
    // A run that ends meanwhile may queue the job again: take it out until it neither runs nor waits.
    for (;;)
    {
        {
            const QueueLock::ScopedLockType lock (queueLock);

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
    const QueueLock::ScopedLockType lock (queueLock);
    return count;
}

int QSStreamingThreadPool::getNumIdleWorkers() const
{
    const QueueLock::ScopedLockType lock (queueLock);
    return idleWorkers;
}

void QSStreamingThreadPool::runWorker()
{
    bool woken = false;

    for (;;)
    {
        Job* job = nullptr;
        {
            const QueueLock::ScopedLockType lock (queueLock);

            if (woken)
            {
                --idleWorkers;
                wakesOwed = juce::jmax (0, wakesOwed - 1);
                woken = false;
            }

            if (stopping)
                return;

            if (count == 0)
            {
                // Counted as idle in the same hold as the empty queue was seen, so a job queued
                // from now on wakes somebody.
                ++idleWorkers;
            }
            else
            {
                job = queue[(size_t) head];
                head = (head + 1) % queueCapacity;
                --count;
                // Running before unqueued: a job is never seen as neither, so a caller that asks
                // again while it is being taken does not queue a second run of it.
                job->running = true;
                job->queued = false;
            }
        }

        if (job == nullptr)
        {
            jobsAvailable.acquire();
            woken = true;
            continue;
        }

        job->runJob();

        const QueueLock::ScopedLockType lock (queueLock);

        // Queued again before it stops running, so it is never seen as neither. This worker
        // looks at the queue next, so nobody needs waking for it.
        if (job->runAgain && !stopping)
        {
            job->runAgain = false;

            if (count < queueCapacity)
            {
                queue[(size_t) ((head + count) % queueCapacity)] = job;
                ++count;
                job->queued = true;
            }
        }

        job->running = false;
    }
}
