#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <semaphore>
#include <vector>

/*
    The "WavePlayers" pool: one thread per logical processor, all named "WavePlayers", that run the
    streaming wave players' read-buffer fills.

    Jobs are objects owned by their players; the pool only holds pointers to them in a fixed-
    capacity ring, so adding a job never allocates. The audio thread adds jobs with a try-lock: when
    the queue is busy or full the add fails and the caller asks again in its next block. Idle
    threads sleep on a counting semaphore, one release per queued job, never on a condition
    variable: glibc's signal of one can wait for woken threads that have not run yet, which put the
    audio thread to sleep behind a normal-priority pool thread for up to 34 ms.

    Waking a sleeping thread is a system call that can take the caller hundreds of microseconds
    (on a virtual machine every wake-up of an idle processor goes through the host), and it made
    the slowest blocks of a full pool. So the audio thread adds with addJobWithoutWaking: the job is
    queued at once and the pool's waker thread, which looks every millisecond while fills come,
    wakes the workers for it. A fill has the playing time of a whole buffer, so the millisecond is
    never heard. Callers that may block (offline renders, the message thread) use addJob, which
    wakes a worker itself. The queue lock is a spin lock that nobody sleeps on, so the audio thread
    never has to wake a waiter when it unlocks either.

    A job is in the queue at most once and runs on one thread at a time: a job asked for while it
    runs is queued again when that run ends. cancelJob (not for the audio thread) takes a queued job
    out and waits until a running one has finished, so a player may reset its buffers or go
    afterwards.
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
        bool runAgain = false; // asked for while running; guarded by the queue lock
    };

    static constexpr const char* threadName = "WavePlayers";
    static constexpr int queueCapacity = 1024;
    static constexpr int maxLockAttempts = 16;

    /** Starts numThreads threads; 0 means one per logical processor. [message] */
    explicit QSStreamingThreadPool (int numThreads = 0);
    /** Stops the threads after their current jobs; queued jobs are dropped. [message] */
    ~QSStreamingThreadPool();

    /** Queues the job unless it is queued already (true then too) and wakes a thread for it. False
        when the queue is busy or full. Never blocks or allocates, but the wake-up is a system call:
        not for the audio thread while it plays live. [any] */
    bool addJob (Job& job) noexcept;

    /** Queues the job as addJob does, but leaves the wake-up to the pool's waker thread, which
        makes it within a few milliseconds. Makes no system call. [audio] */
    bool addJobWithoutWaking (Job& job) noexcept;

    /** Takes the job out of the queue and waits while it runs. Never call it from a job or from
        the audio thread. [message, loader] */
    void cancelJob (Job& job);

    int getNumThreads() const noexcept { return (int) threads.size(); }
    int getNumQueuedJobs() const;

    /** How often the waker looks for jobs nobody was woken for: while fills come, and once none
        came for idleAfterMs. */
    static constexpr int wakerBusyPeriodMs = 1, wakerIdlePeriodMs = 5, idleAfterMs = 500;

private:
    class Worker;
    class Waker;

    bool queueJob (Job& job, bool wakeNow) noexcept;
    void runWorker();
    /** Wakes one worker per job queued without waking; true when there were any. [waker] */
    bool wakeForUnannouncedJobs();

    // Held for a few instructions at a time. Threads that may block spin on it with yields
    // (juce::SpinLock::enter) instead of sleeping, so unlocking it never wakes anybody.
    mutable juce::SpinLock queueLock;
    // One release per queued job (or per thread when stopping); a release never blocks. A thread
    // woken for a job that was cancelled meanwhile finds the queue empty and sleeps again.
    std::counting_semaphore<> jobsAvailable { 0 };
    std::array<Job*, queueCapacity> queue {};
    int head = 0, count = 0;
    int unannounced = 0; // jobs queued without waking whose release the waker still owes
    bool stopping = false;
    std::vector<std::unique_ptr<Worker>> threads;
    std::unique_ptr<Waker> waker;

    JUCE_DECLARE_NON_COPYABLE (QSStreamingThreadPool)
};
