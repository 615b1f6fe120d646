#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

/*
    The "WavePlayers" pool: one thread per logical processor, all named "WavePlayers", that run the
    streaming wave players' read-buffer fills.

    Jobs are objects owned by their players; the pool only holds pointers to them in a fixed-
    capacity ring, so adding a job never allocates. The audio thread adds jobs with a try-lock: when
    the queue is busy or full the add fails and the caller asks again in its next block. Idle
    threads sleep on a counting semaphore that an add releases, never on a condition variable:
    glibc's signal of one can wait for woken threads that have not run yet, which put the audio
    thread to sleep behind a normal-priority pool thread for up to 34 ms. A job is
    in the queue at most once and runs on one thread at a time: a job asked for while it runs is
    queued again when that run ends. cancelJob (not for the audio thread) takes a queued job out and
    waits until a running one has finished, so a player may reset its buffers or go afterwards.
*/
class QSStreamingThreadPool
{
public:
    class Job
    {
    public:
        virtual ~Job() = default;
        /** Runs on a pool thread. */
        virtual void runJob() = 0;

        /** Queued or being run. [any] */
        bool isQueuedOrRunning() const noexcept { return running.load() || queued.load(); }
        /** Being run on a pool thread. [any] */
        bool isRunning() const noexcept { return running.load(); }

    private:
        friend class QSStreamingThreadPool;
        std::atomic<bool> queued { false };
        std::atomic<bool> running { false };
        bool runAgain = false; // asked for while running; guarded by the queue mutex
    };

    static constexpr const char* threadName = "WavePlayers";
    static constexpr int queueCapacity = 1024;
    static constexpr int maxLockAttempts = 16;

    /** Starts numThreads threads; 0 means one per logical processor. [message] */
    explicit QSStreamingThreadPool (int numThreads = 0);
    /** Stops the threads after their current jobs; queued jobs are dropped. [message] */
    ~QSStreamingThreadPool();

    /** Queues the job unless it is queued already (true then too). False when the queue is busy or
        full. Never blocks or allocates. [any, audio included] */
    bool addJob (Job& job) noexcept;

    /** Takes the job out of the queue and waits while it runs. Never call it from a job or from
        the audio thread. [message, loader] */
    void cancelJob (Job& job);

    int getNumThreads() const noexcept { return (int) threads.size(); }
    int getNumQueuedJobs() const;

private:
    class Worker;

    void runWorker();

    mutable std::mutex queueMutex;
    // One release per queued job (or per thread when stopping); a release never blocks. A thread
    // woken for a job that was cancelled meanwhile finds the queue empty and sleeps again.
    std::counting_semaphore<> jobsAvailable { 0 };
    std::condition_variable jobFinished;
    std::array<Job*, queueCapacity> queue {};
    int head = 0, count = 0;
    bool stopping = false;
    std::vector<std::unique_ptr<Worker>> threads;

    JUCE_DECLARE_NON_COPYABLE (QSStreamingThreadPool)
};
