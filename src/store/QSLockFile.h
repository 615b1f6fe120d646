#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*
    A file in the application-data folder whose presence says that some form of the program is
    busy with the store client's start-up or login work. Other processes wait while it exists and
    is younger than maxAgeSeconds; an older one (its holder died or forgot it) is taken over.

    Inside one process the file cannot tell its holders apart, and a second store client (two
    plug-in instances in one host) that waited for it on the message thread would block the very
    thread on which the first one's web reply must arrive. So each process also counts its own
    holds of each file: acquire joins a hold this process already has without waiting, and
    acquireWhenFree queues its work until the process's holds are gone. The file is deleted when
    the last hold of the process ends.

    Every use is on the message thread.
*/
class QSLockFile
{
public:
    /** The lock file of that name in the application-data folder; touches nothing on disk. */
    explicit QSLockFile (const juce::String& name);

    /** Ends this object's hold, if it has one, so that a client destroyed while waiting for a web
        reply does not keep its process's other clients waiting. [message] */
    ~QSLockFile();

    /** Returns once this object holds the lock. When this process holds it already the hold is
        joined at once; otherwise this waits in 500 ms steps while another process holds a lock
        younger than 10 s. When a stale file cannot be deleted the error is logged and this returns
        without creating the file. Calling it while this object holds the lock does nothing. [message] */
    void acquire();

    /** Runs work holding the lock: at once (after acquire) when no client of this process holds
        it, else once the process's last hold has ended. Queued work returns false when its owner
        is gone; the lock is then given up again at once. [message] */
    void acquireWhenFree (std::function<bool()> work);

    /** Ends this object's hold; the last hold of the process deletes the file. Does nothing
        without a hold. [message] */
    void release();

    bool isHeld() const noexcept { return held; }

    const juce::File& getFile() const noexcept { return file; }

    /** Seconds from which an existing file counts as stale. */
    static constexpr int maxAgeSeconds = 10;
    /** The step of the wait for another process. */
    static constexpr int pollIntervalMs = 500;

private:
    /** True while another process holds a fresh lock in that file. */
    static bool isHeldElsewhere (const juce::File& file);

    /** Takes the file itself, waiting for other processes. */
    static void acquireFile (const juce::File& file);

    juce::File file;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (QSLockFile)
};
