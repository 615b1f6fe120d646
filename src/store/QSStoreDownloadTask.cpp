/*
 * Fetches one address into a file on a thread of its own. start() launches run(), which calls
 * transfer() once; that follows redirects in a loop, checks the answer, then copies the body block
 * by block and compares its size with the announced one. The result goes out through the base
 * class's flags and the listener. The stream pointer is shared with the destructor, so it is
 * touched only under streamLock.
 */
#include "QSStoreDownloadTask.h"

#include "store/QSHttpStream.h"
#include "store/QSOnlineManager.h"
#include "store/QSStoreSite.h"

namespace
{
constexpr int blockSize = 256 * 1024;
constexpr int stopTimeoutMs = 30000;
} // namespace

std::unique_ptr<QSStoreDownloadTask> QSStoreDownloadTask::start (const juce::URL& url, const juce::File& target,
                                                                 juce::URL::DownloadTaskListener* listener,
                                                                 const Options& options)
{
    std::unique_ptr<QSStoreDownloadTask> task (new QSStoreDownloadTask (url, target, listener, options));
    task->startThread();
    return task;
}

QSStoreDownloadTask::QSStoreDownloadTask (const juce::URL& url, const juce::File& target,
                                          juce::URL::DownloadTaskListener* taskListener, const Options& taskOptions) :
    juce::Thread ("Store Download"), address (url), listener (taskListener), options (taskOptions)
{
    targetLocation = target;
}

QSStoreDownloadTask::~QSStoreDownloadTask()
{
    // Set before the lock is taken: a stream registered earlier is cancelled below, and a later
    // beginStream() sees the flag and refuses. Holding the lock during the cancel keeps
    // endStream() waiting, so the stream cannot be destroyed meanwhile.
    cancelled = true;
    signalThreadShouldExit();

    {
        const std::scoped_lock lock (streamLock);

        if (stream != nullptr)
            stream->cancel();
    }

    // The connection is cut above and every block checks the flag, so the thread ends within
    // one block; the long time-out only guards against a file system that hangs.
    stopThread (stopTimeoutMs);
}

bool QSStoreDownloadTask::beginStream (QSHttpStream& s)
{
    const std::scoped_lock lock (streamLock);

    if (cancelled)
        return false;

    stream = &s;
    return true;
}

void QSStoreDownloadTask::endStream()
{
    const std::scoped_lock lock (streamLock);
    stream = nullptr;
}

// Returns false so that transfer() can record a reason and leave in one statement. A cancelled
// transfer returns plain false instead, which leaves the reason empty.
bool QSStoreDownloadTask::fail (const juce::String& reason)
{
    failureReason = reason;
    error = true;
    return false;
}

void QSStoreDownloadTask::run()
{
    const bool success = transfer();

    if (!success)
        error = true;

    finished = true;

    if (!cancelled && !threadShouldExit() && listener != nullptr)
        listener->finished (this, success);
}

bool QSStoreDownloadTask::transfer()
{
    auto url = address;

    for (int redirects = 0;; ++redirects)
    {
        // Checked inside the loop, so a redirect's target must pass the same test as the first
        // address.
        if (!QSOnlineManager::isAllowedAddress (url))
            return fail ("the address " + url.toString (false) + " is not https");

        QSHttpStream webStream (url, false);
        webStream.withConnectionTimeout (options.connectionTimeoutMs);

        if (!beginStream (webStream))
            return false;

        // Declared after the stream, so the stream is forgotten before it goes on every way out.
        const juce::ScopeGuard forgetStream { [this] { endStream(); } };

        const auto connected = webStream.connect();
        const auto status = webStream.getStatusCode();

        // Asked before the connection's result, so that a cancelled connect is not recorded as a
        // missing answer.
        if (cancelled)
            return false;

        // Without an HTTP status line nothing was answered: the status stays 0.
        if (!connected || status <= 0)
            return fail ("no answer from " + url.toString (false));

        httpCode = status;
        bool hasLocation = false;
        const auto location = QSStoreSite::findHeader (webStream.getResponseHeaders(), "Location", hasLocation).trim();

        if (QSStoreSite::isRedirect (status) && location.isNotEmpty())
        {
            // With a limit of 5, five redirects are followed; if the sixth request is redirected
            // too, the counter stands at 5 and the transfer fails.
            if (redirects >= options.maximumRedirects)
                return fail ("too many redirects");

            url = QSStoreSite::resolveLocation (url, location);
            continue;
        }

        if (status >= 400)
            return fail ("the server answered " + juce::String (status));

        contentLength = webStream.getTotalLength();

        if (contentLength > options.maximumBytes)
        {
            return fail ("the download of " + juce::String (contentLength) + " bytes is larger than the limit of "
                         + juce::String (options.maximumBytes) + " bytes");
        }

        // FileOutputStream appends to a file that exists, so the old one must go first. Its space
        // then also counts as free in the check below.
        if (!targetLocation.deleteFile())
            return fail ("unable to replace " + targetLocation.getFullPathName());

        if (contentLength > 0 && contentLength > targetLocation.getParentDirectory().getBytesFreeOnVolume())
            return fail ("the disk has not room for " + juce::String (contentLength) + " bytes");

        juce::FileOutputStream output (targetLocation);

        if (output.failedToOpen())
            return fail ("unable to write " + targetLocation.getFullPathName());

        juce::HeapBlock<char> block (blockSize);

        for (;;)
        {
            if (threadShouldExit())
                return false;

            const auto count = webStream.read (block.get(), blockSize);

            if (count <= 0)
                break;

            // Tested before the write, so the file never grows past the limit, even when no length
            // was announced. With a limit of 1000000 and full blocks of 262144, three are written
            // (786432) and the fourth, reaching 1048576, is refused.
            if (downloaded + count > options.maximumBytes)
                return fail ("the download is larger than the limit of " + juce::String (options.maximumBytes) + " bytes");

            if (!output.write (block.get(), (size_t) count))
                return fail ("unable to write " + targetLocation.getFullPathName() + " (is the disk full?)");

            downloaded += count;

            if (listener != nullptr)
                listener->progress (this, downloaded, contentLength);
        }

        // The output is buffered, so a full disk may show only here, after every write seemed to
        // succeed.
        output.flush();

        if (output.getStatus().failed())
            return fail ("unable to write " + targetLocation.getFullPathName() + ": " + output.getStatus().getErrorMessage());

        // A cancel can end the read loop early; without this test it would be recorded as a short
        // body.
        if (cancelled)
            return false;

        if (contentLength >= 0 && downloaded != contentLength)
            return fail ("the server sent " + juce::String (downloaded) + " of " + juce::String (contentLength) + " bytes");

        return true;
    }
}
