#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

class QSHttpStream;

/*
    The transfer of one store download into a file, on a thread of its own.

    The platform's own download task connects on the calling thread with no time-out, saves an
    error page as a success and has no bound. This one connects on its thread (with the store's
    connection time-out), follows redirects by hand only to https (or loopback http) addresses,
    and ends without success on a status of 400 or more ("Status code: N"), on a body shorter
    than its announced length, past the size limit, when the disk has not room for the announced
    length, and at any failed write. A transfer that never got an answer ends with status -1.

    The listener hears progress after every block and the end once, both on the transfer's
    thread; a cancelled transfer (the task deleted) reports no end. Deleting the task cancels
    the connection and waits for the thread; no thread is ever killed. There is no resume: a
    failed transfer starts over.
*/
class QSStoreDownloadTask : public juce::URL::DownloadTask, private juce::Thread
{
public:
    struct Options
    {
        /** A body longer than this (announced or received) is refused. */
        juce::int64 maximumBytes = 0;
        int connectionTimeoutMs = 15000;
        int maximumRedirects = 5;
    };

    /** Starts the transfer at once; the target is replaced. [any] */
    static std::unique_ptr<QSStoreDownloadTask> start (const juce::URL& url, const juce::File& target,
                                                       juce::URL::DownloadTaskListener* listener, const Options& options);

    /** Cancels the transfer and waits for its thread. [any but the transfer's own] */
    ~QSStoreDownloadTask() override;

    /** Why the transfer failed, for the log; empty while it runs and after a success. [the listener's end call] */
    juce::String getFailureReason() const { return failureReason; }

private:
    QSStoreDownloadTask (const juce::URL& url, const juce::File& target, juce::URL::DownloadTaskListener* listener,
                         const Options& options);

    void run() override;
    /** True when the whole body is in the file. */
    bool transfer();
    bool fail (const juce::String& reason);
    bool beginStream (QSHttpStream& stream);
    void endStream();

    const juce::URL address;
    juce::URL::DownloadTaskListener* const listener;
    const Options options;
    juce::String failureReason;

    std::mutex streamLock;
    QSHttpStream* stream = nullptr;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (QSStoreDownloadTask)
};
