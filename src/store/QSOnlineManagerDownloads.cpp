/*
 * Turns a product id into a downloaded archive and hands it to the installer. requestDownloadUrl
 * asks the store for a link, handleDownloadUrlResponse checks the answer and starts a transfer,
 * and the transfer reports back through progress and finished. Both reports move on to the message
 * thread, where listeners hear of them and handleDownloadFinished installs the archive. The list
 * of running transfers is shared between threads and is touched only under pendingDownloadsLock. A
 * task must not be destroyed while that lock is held, because its thread may be waiting for it.
 */
#include "QSOnlineManager.h"

#include "core/QSFileUtilities.h"
#include "core/QSJson.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "store/QSStoreDownloadTask.h"

#include <juce_events/juce_events.h>

namespace
{
// The trailing space matters where a detail is appended, such as the server's error text or a
// status code.
constexpr const char* noDownloadUrlText = "Unable to find a download URL for this sample library. ";
constexpr const char* unparsableDownloadUrlText = "Unable to parse a download URL for this sample library. ";
constexpr const char* downloadFailedText = "Unable to download the file. Status code: ";
constexpr const char* unknownDownloadText = "Unable to find information about the download that just finished.";
} // namespace

juce::File QSOnlineManager::getSampleLibraryFolder() const
{
    if (processor == nullptr)
        return {};

    const auto path = processor->fileManager.getLibraryFolderPath();
    return path.isEmpty() ? juce::File() : juce::File (path);
}

// A download leaves the list before its archive is installed, so one that is being installed is no
// longer counted.
int QSOnlineManager::getNumPendingDownloads() const
{
    const juce::ScopedLock lock (pendingDownloadsLock);
    return pendingDownloads.size();
}

// Listeners run before this returns, so a caller must expect that one of them has already
// cancelled or requested downloads.
void QSOnlineManager::sendDownloadFinished (bool success, const juce::String& productId, const juce::String& message)
{
    listeners.call ([success, productId, message] (Listener& l) { l.downloadFinished (success, productId, message); });
}

void QSOnlineManager::requestDownloadUrl (juce::String productId, bool isUpdate)
{
    // The id goes into the request's path: anything but a store id is no product of the store.
    if (!isValidProductId (productId))
    {
        qsLogError ("Not asking for a download link of the product id " + productId.quoted() + ": it is no store product id.");
        sendDownloadFinished (false, productId, noDownloadUrlText);
        return;
    }

    // The answer may arrive after the manager is gone, so the callback holds a weak reference and
    // then does nothing.
    juce::WeakReference<QSOnlineManager> weakThis (this);
    makeRequest (
        getApiUrl ("/api/products/" + productId + "/download-url").withParameter ("k", getRequestKey()), false, false,
        [weakThis, productId, isUpdate] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray)
        {
            if (auto* manager = weakThis.get())
                manager->handleDownloadUrlResponse (productId, isUpdate, ok, status, body, errorText);
        });
}

void QSOnlineManager::handleDownloadUrlResponse (const juce::String& productId, bool isUpdate, bool ok, int statusCode,
                                                 const juce::String& body, const juce::String& errorText)
{
    // Both are needed: a 404 can be a request that went through and still brought no link.
    if (!ok || statusCode != 200)
    {
        sendDownloadFinished (false, productId, noDownloadUrlText + errorText);
        return;
    }

    const auto parsed = parseJsonWithinDepth (body);
    // The pointer belongs to the parsed value, which has to stay in scope while it is used. JSON
    // that is not an object, such as an array, gives null here.
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
    {
        sendDownloadFinished (false, productId, unparsableDownloadUrlText);
        return;
    }

    // A missing property reads as empty text, so it ends in the same failure as an empty link.
    const auto linkText = object->getProperty ("url").toString().trim();
    const juce::URL link (linkText);

    if (linkText.isEmpty())
    {
        sendDownloadFinished (false, productId, noDownloadUrlText);
        return;
    }

    // The archive becomes libraries on this computer: it never travels in clear over a network.
    if (!isAllowedAddress (link))
    {
        qsLogError ("Not downloading from " + link.toString (false) + ": only https addresses are used.");
        sendDownloadFinished (false, productId, noDownloadUrlText);
        return;
    }

    auto download = std::make_unique<PendingDownload>();
    // Only a name for the message about an empty archive; the bytes go to downloadTarget. Escapes
    // are decoded before illegal characters are dropped, so a%2Fb.zip becomes ab.zip and not a
    // path with a folder in it.
    download->libraryFile = getSampleLibraryFolder().getChildFile (
        juce::File::createLegalFileName (juce::URL::removeEscapeChars (link.getFileName())));
    download->productId = productId;
    // May be null; installDownloadedArchive then looks the product up again.
    download->product = getProductById (productId);
    download->isUpdate = isUpdate;

    // A name not yet taken on disk, so that a file left by an earlier download is not overwritten.
    if (const auto temporaryFolder = getTemporaryFolder(); temporaryFolder != juce::File())
        download->downloadTarget = temporaryFolder.getNonexistentChildFile ("download_" + productId, ".zip", false);

    // Reached when there is no temporary folder. No request was sent, hence -1 in place of a
    // status code.
    if (download->downloadTarget == juce::File())
    {
        sendDownloadFinished (false, productId, downloadFailedText + juce::String (-1));
        return;
    }

    QSStoreDownloadTask::Options options;
    options.maximumBytes = defaultMaximumDownloadBytes;
    options.connectionTimeoutMs = connectionTimeoutMs;
    options.maximumRedirects = maximumRedirects;

    // A missing, zero, negative or non-numeric setting leaves the default limit in force.
    if (auto* settings = getSettings())
        if (const auto limit = settings->getValue (maximumDownloadBytesKey).getLargeIntValue(); limit > 0)
            options.maximumBytes = limit;

    // Held while the task starts, so that its first progress report finds the record's task.
    const juce::ScopedLock lock (pendingDownloadsLock);
    auto* record = pendingDownloads.add (download.release());
    record->task = QSStoreDownloadTask::start (link, record->downloadTarget, this, options);
}

void QSOnlineManager::progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    juce::String productId;

    {
        const juce::ScopedLock lock (pendingDownloadsLock);

        // Tasks are only compared by address. A transfer whose record was cancelled finds no
        // match, and its report is dropped.
        for (auto* record : pendingDownloads)
            if (record->task.get() == task)
                productId = record->productId;
    }

    if (productId.isEmpty())
        return;

    juce::WeakReference<QSOnlineManager> weakThis (this);
    juce::MessageManager::callAsync (
        [weakThis, productId, bytesDownloaded, totalLength]
        {
            if (auto* manager = weakThis.get())
            {
                const auto fraction = (double) bytesDownloaded / (double) totalLength;
                manager->listeners.call ([&] (Listener& l) { l.downloadProgressChanged (productId, fraction); });
            }
        });
}

// Hands over to the message thread because handling the end destroys the task, which waits for the
// transfer's thread and so cannot happen on that thread.
void QSOnlineManager::finished (juce::URL::DownloadTask* task, bool success)
{
    // Read now, while the task surely exists: a cancellation may delete it before the message is
    // handled. From then on its pointer serves only for comparison.
    const auto target = task->getTargetLocation();
    const auto status = task->statusCode();

    if (auto* ours = dynamic_cast<QSStoreDownloadTask*> (task); ours != nullptr && !success)
        qsLogError ("The download into " + target.getFullPathName() + " failed: " + ours->getFailureReason());

    juce::WeakReference<QSOnlineManager> weakThis (this);
    juce::MessageManager::callAsync (
        [weakThis, task, success, target, status]
        {
            if (auto* manager = weakThis.get())
                manager->handleDownloadFinished (task, success, target, status);
        });
}

void QSOnlineManager::handleDownloadFinished (juce::URL::DownloadTask* task, bool success, const juce::File& target,
                                              int statusCode)
{
    std::unique_ptr<PendingDownload> download;

    {
        // Taken out of the list before anything is told: a listener that cancels downloads (a
        // dialog closing on the news) then cannot delete the record being handled.
        const juce::ScopedLock lock (pendingDownloadsLock);

        for (int i = 0; i < pendingDownloads.size(); ++i)
        {
            auto* record = pendingDownloads[i];

            // Both must match: a task's address may be taken again by a later download's task.
            if (record->task.get() == task && record->downloadTarget.getFullPathName() == target.getFullPathName())
            {
                download.reset (pendingDownloads.removeAndReturn (i));
                break;
            }
        }
    }

    // A download cancelled between its last report and this message ends here, without news to the
    // listeners.
    if (download == nullptr)
    {
        qsLogError (unknownDownloadText);
        return;
    }

    // The transfer's thread has ended, or ends right after its report: this waits for it.
    download->task.reset();

    // With the processor gone nothing is installed and no listener is called; only the temporary
    // file is removed.
    if (!processorIsAlive())
    {
        download->downloadTarget.deleteFile();
        return;
    }

    // Installation runs outside the lock: the transfers of other downloads report their progress
    // meanwhile instead of waiting for it.
    if (!success)
        sendDownloadFinished (false, download->productId, downloadFailedText + juce::String (statusCode));
    else
        installDownloadedArchive (*download, download->downloadTarget);

    // Installing usually deletes the archive itself. This catches the failed transfers and the
    // archives that were turned down before being unpacked.
    if (download->downloadTarget.existsAsFile())
        download->downloadTarget.deleteFile();
}

// An empty id cancels every download. Listeners are not told about cancelled ones.
void QSOnlineManager::cancelPendingDownloads (const juce::String& productId)
{
    juce::OwnedArray<PendingDownload> cancelled;

    {
        const juce::ScopedLock lock (pendingDownloadsLock);

        // Runs backwards, so that removing a record does not shift those still to be looked at.
        for (int i = pendingDownloads.size(); --i >= 0;)
            if (productId.isEmpty() || pendingDownloads[i]->productId == productId)
                cancelled.add (pendingDownloads.removeAndReturn (i));
    }

    // Deleted after the lock is released: a transfer may be waiting for it in its progress report,
    // and deleting its task waits for its thread.
    for (auto* download : cancelled)
    {
        // The task goes first, since its thread could still be writing to the file.
        download->task.reset();
        download->downloadTarget.deleteFile();
    }
}
