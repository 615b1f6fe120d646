#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#if defined(__linux__)
    #include <semaphore.h>
#else
    #include <semaphore>
#endif

/*
    The "WavePlayers" pool: one thread per logical processor, all named "WavePlayers", that run the
    streaming wave players' read-buffer fills.

    Jobs are objects owned by their players; the pool only holds pointers to them in a fixed-
    capacity ring, so adding a job never allocates. The audio thread adds jobs with a try-lock: when
    the queue is busy or full the add fails and the caller asks again in its next block. Idle
    threads sleep on a counting semaphore, one release per worker to wake, never on a condition
    variable: glibc's signal of one can wait for woken threads that have not run yet, which put the
    audio thread to sleep behind a normal-priority pool thread for up to 34 ms.

    Waking a sleeping thread is a system call that can take the caller hundreds of microseconds
    (on a virtual machine every wake-up of an idle processor goes through the host), and it made
    the slowest blocks of a full pool. So the audio thread adds with addJobWithoutWaking: the job is
    queued at once and the pool's waker thread, which looks every millisecond while fills come,
    wakes the workers for it. A fill has the playing time of a whole buffer, so the millisecond is
    never heard. Callers that may block use addJob, which wakes a worker itself, and offline
    renders addJobGathering (below). The queue lock is a spin lock that nobody sleeps on, so the
    audio thread never has to wake a waiter when it unlocks either.

    Looking every few milliseconds while nothing plays would wake an idle instance hundreds of
    times a second for nothing. After wakerSleepAfterMs with no job the waker marks itself asleep,
    under the queue lock and only when the queue is empty, and sleeps on a semaphore of its own
    with no timeout. The first job queued for it after that (seen under the same lock, so neither
    side misses the other) takes the mark and posts the semaphore once: a single system call at
    the first fill after a silence, none while fills keep coming.

    A worker awake takes the next queued job before it sleeps, so a wake-up is made only for the
    jobs that the workers awake (or being woken) will not get to soon: one worker per
    jobsPerWorker queued jobs. A worker woken for one fill, making it and sleeping again costs two
    system calls for a fill of a fraction of a millisecond; an offline render, whose fills come
    one after another, spent as much time in the kernel as in its own work that way. Its fills
    are needed only once the buffer before them is played, so it gathers them: a worker is woken
    once a worker's share is queued, the waker's look (at least every wakerIdlePeriodMs) wakes one
    for fewer, and a read that must wait for its fill wakes one at once (wakeForQueuedJobs).

    Nothing here yields the processor in a loop: a thread that yields on a busy machine makes a
    system call per turn and runs again at once, so an offline render, whose fills keep the workers
    going to sleep and waking, spent as much time in the kernel as in its own work. The workers
    sleep on the semaphore at once (libstdc++'s counting_semaphore yields a dozen times first), and
    a thread that finds the queue lock taken for longer than a few hundred spins, its holder
    preempted, sleeps briefly instead of yielding.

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

    /** Queues the job unless it is queued already (true then too) and wakes a thread for it
        unless the workers awake will take it soon (see jobsPerWorker). False when the queue is
        busy or full. Never blocks or allocates, but the wake-up is a system call: not for the
        audio thread while it plays live. [any] */
    bool addJob (Job& job) noexcept;

    /** Queues the job as addJob does, but leaves the wake-up to the pool's waker thread, which
        makes it within a few milliseconds. Makes no system call. [audio] */
    bool addJobWithoutWaking (Job& job) noexcept;

    /** Queues the job as addJob does, but wakes a worker only once a whole worker's share of
        jobs waits beyond what the workers awake take on; fewer wait for the waker's next look or
        for wakeForQueuedJobs. For jobs wanted soon, not at once (an offline render's fills). The
        wake-up, when made, is a system call: not for the audio thread while it plays live. [any] */
    bool addJobGathering (Job& job) noexcept;

    /** Makes at once the wake-ups the waker would make at its next look, so the jobs queued
        without waking are run soon: for a caller about to wait for one. The wake-up is a system
        call: not for the audio thread while it plays live. [any] */
    void wakeForQueuedJobs() noexcept;

    /** Takes the job out of the queue and waits while it runs. Never call it from a job or from
        the audio thread. [message, loader] */
    void cancelJob (Job& job);

    int getNumThreads() const noexcept { return (int) threads.size(); }
    int getNumQueuedJobs() const;
    /** Workers asleep for want of a job, or about to be. [any] */
    int getNumIdleWorkers() const;

    /** How often the waker looks for jobs nobody was woken for: while fills come, and once none
        came for idleAfterMs. After wakerSleepAfterMs with none it stops looking and sleeps until
        a job comes. */
    static constexpr int wakerBusyPeriodMs = 1, wakerIdlePeriodMs = 5, idleAfterMs = 500, wakerSleepAfterMs = 2000;

    /** How many times the waker has looked at the queue (or been woken to), for watching that an
        idle pool stays still. [any] */
    juce::uint64 getNumWakerLooks() const noexcept { return wakerLooks.load (std::memory_order_relaxed); }
    /** Whether the waker sleeps until the next job queued without waking. [any] */
    bool isWakerAsleep() const;

    /** Queued jobs one worker awake is left to run before another is woken. A fill from the page
        cache takes 0.1 to 0.3 ms, so a worker gets through these within a few milliseconds, where
        a fill has the playing time of a whole buffer; a queue that grows (fills from a slow disk)
        wakes one more worker for every share. */
    static constexpr int jobsPerWorker = 8;

private:
    class Worker;
    class Waker;

    enum class Wake
    {
        never, // left to the waker
        forWholeShares, // only once a worker's share waits
        now
    };

    bool queueJob (Job& job, Wake wake) noexcept;
    void runWorker();
    /** Makes the wake-ups owed for the jobs queued without waking; true when there were any. */
    bool wakeForUnannouncedJobs() noexcept;
    /** The workers to wake for the queue now, counted as owed: one per worker's share of the
        jobs beyond the workers looking, a share begun counting as whole unless wholeSharesOnly.
        Under the queue lock. */
    int takeWakeUps (bool wholeSharesOnly) noexcept;
    /** Marks the waker asleep when nothing is queued; false (and no mark) when something is. */
    bool markWakerAsleepIfIdle() noexcept;

    /** A lock held for a few instructions at a time. Nobody sleeps on it, so unlocking never
        wakes anybody; a thread that may block spins, then naps between tries. */
    class QueueLock
    {
    public:
        bool tryEnter() const noexcept { return !taken.exchange (true, std::memory_order_acquire); }
        void enter() const noexcept;
        void exit() const noexcept { taken.store (false, std::memory_order_release); }

        using ScopedLockType = juce::GenericScopedLock<QueueLock>;

    private:
        mutable std::atomic<bool> taken { false };
    };

    /** A release per worker to wake (or per thread when stopping); a release never blocks, and
        an acquire that finds nothing sleeps at once. */
    class JobSemaphore
    {
    public:
        JobSemaphore();
        ~JobSemaphore();
        void release (int count = 1) noexcept;
        void acquire() noexcept;

    private:
#if defined(__linux__)
        sem_t semaphore;
#else
        std::counting_semaphore<> semaphore { 0 };
#endif
        JUCE_DECLARE_NON_COPYABLE (JobSemaphore)
    };

    QueueLock queueLock;
    // A thread woken for a job that was cancelled meanwhile finds the queue empty and sleeps again.
    JobSemaphore jobsAvailable;
    // Posted by whoever takes the waker's asleep mark (and by the destructor): the waker's only
    // wait once idle, so it has no timeout to wake for.
    JobSemaphore wakerWanted;
    bool wakerAsleep = false; // guarded by the queue lock
    std::atomic<juce::uint64> wakerLooks { 0 };
    std::array<Job*, queueCapacity> queue {};
    int head = 0, count = 0;
    int unannounced = 0; // jobs queued without waking since the waker last looked
    int idleWorkers = 0; // workers asleep on the semaphore or about to be
    int wakesOwed = 0; // releases made that no worker has woken for yet
    bool stopping = false;
    std::vector<std::unique_ptr<Worker>> threads;
    std::unique_ptr<Waker> waker;

    JUCE_DECLARE_NON_COPYABLE (QSStreamingThreadPool)
};
