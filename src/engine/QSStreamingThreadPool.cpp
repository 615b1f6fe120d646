#include "QSStreamingThreadPool.h"

class QSStreamingThreadPool::Worker : public juce::Thread
{
public:
    explicit Worker (QSStreamingThreadPool& ownerPool) : juce::Thread (QSStreamingThreadPool::threadName), pool (ownerPool) { }

    void run() override { pool.runWorker(); }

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
}

QSStreamingThreadPool::~QSStreamingThreadPool()
{
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        stopping = true;

        for (int i = 0; i < count; ++i)
            queue[(size_t) ((head + i) % queueCapacity)]->queued = false;

        count = 0;
    }

    for (auto& thread : threads)
        thread->signalThreadShouldExit();

    jobsAvailable.release ((std::ptrdiff_t) threads.size());

    for (auto& thread : threads)
        thread->stopThread (-1);
}

bool QSStreamingThreadPool::addJob (Job& job) noexcept
{
    // The workers hold the mutex only to pop a job, so a few tries nearly always get it.
    std::unique_lock<std::mutex> lock (queueMutex, std::defer_lock);

    for (int attempt = 0; attempt < maxLockAttempts && !lock.owns_lock(); ++attempt)
        lock.try_lock();

    if (!lock.owns_lock() || stopping)
        return false;

    if (job.queued.load())
        return true;

    // Never two runs of one job at once: this one follows when the running one ends.
    if (job.running.load())
    {
        job.runAgain = true;
        return true;
    }

    if (count >= queueCapacity)
        return false;

    queue[(size_t) ((head + count) % queueCapacity)] = &job;
    ++count;
    job.queued = true;
    lock.unlock();
    jobsAvailable.release();
    return true;
}

void QSStreamingThreadPool::cancelJob (Job& job)
{
    std::unique_lock<std::mutex> lock (queueMutex);

    // A run that ends meanwhile may queue the job again: take it out until it neither runs nor waits.
    for (;;)
    {
        if (job.queued.load())
        {
            // Close the gap so the ring keeps its order.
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

        jobFinished.wait (lock);
    }
}

int QSStreamingThreadPool::getNumQueuedJobs() const
{
    const std::lock_guard<std::mutex> lock (queueMutex);
    return count;
}

void QSStreamingThreadPool::runWorker()
{
    for (;;)
    {
        jobsAvailable.acquire();

        Job* job = nullptr;
        {
            const std::lock_guard<std::mutex> lock (queueMutex);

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

        {
            const std::lock_guard<std::mutex> lock (queueMutex);

            // Queued again before it stops running, so it is never seen as neither.
            if (job->runAgain && !stopping)
            {
                job->runAgain = false;

                if (count < queueCapacity)
                {
                    queue[(size_t) ((head + count) % queueCapacity)] = job;
                    ++count;
                    job->queued = true;
                    jobsAvailable.release();
                }
            }

            job->running = false;
        }

        jobFinished.notify_all();
    }
}
