#pragma once

#include "core/TaskRunner.h"
#include "store/QSLockFile.h"
#include "store/QSStoreProduct.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

class QSAudioProcessor;
class QSDatabase;

/*
    The store client: signs the user in to the maker's store service with a JWT bearer token,
    keeps the sign-in alive across the forms of the program that share "QuorelSampler.xml", asks
    for the catalog and the purchases, and tells its listeners what happened.

    Every public operation runs on the message thread. Requests go one at a time, oldest first,
    through one worker ("OnlineManager TaskRunner"); a task sees only copies of what it needs and
    of the manager only the shared channel state (the shut-down flag and the stream in flight).
    Its result is posted back and reaches the manager through a weak reference, because the
    processor, and the manager with it, may be destroyed while results are still queued.

    Addresses are https, or plain http to this computer only; redirects are followed by hand
    under the same rule, and one that leads to another origin goes without the token, and a chain
    longer than maximumRedirects fails. Every request and cover picture has a deadline
    (requestDeadlineMs from its start to its last byte, watched from the message thread) and a
    reply a size bound, and the destructor cancels the stream in flight, so no thread is ever left
    stuck in the network and a request queued behind a slow one waits at most that deadline.
    JSON from the server is refused unparsed when it nests deeper than the parser's stack allows.

    A sign-out ends what came before it: a reply to a request made before the last sign-out is
    dropped, so a token refresh on its way cannot sign the account in again.

    The login and the start-up check are serialised between processes by "QSOnlineManager.lock"
    and the hourly catalog decision by "QSRefreshCatalog.lock", always in that order. Two clients
    of one process wait for each other by queuing their check, never by blocking the thread.

    Products: the list is read from the catalog database at start, brought in step with each
    catalog and purchases reply and written back; a product the catalog no longer lists keeps its
    database row while it has installed libraries or a downloaded version, so one empty reply
    loses no installation. Cover pictures are loaded by the worker before catalogUpdated.

    Downloads: a link is asked for on the worker; the archive is transferred by a task of our own
    (QSStoreDownloadTask) into the program's private temporary folder, and installed on the
    message thread: unpacked with the library manager's safe unpacking (no entry outside its
    folder, no links, bounded count and size), each library copied into the library folder as a
    ".qsbundle" and registered for the product. Nothing from the catalog names a path outside the
    library folder: an installation folder is one plain folder name, a title a legal file name,
    and every write, move and delete is checked to lie inside the library folder.
*/
class QSOnlineManager : public juce::URL::DownloadTaskListener
{
public:
    using ResponseCallback = std::function<void (bool ok, int statusCode, juce::String body, juce::String errorText,
                                                 juce::StringPairArray responseHeaders)>;

    /** What the manager tells the rest of the program; every call comes on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void userLoggedIn() { }
        virtual void loginFailed (juce::String message) { juce::ignoreUnused (message); }
        virtual void userLoggedOut() { }
        virtual void catalogUpdated() { }
        virtual void serverErrorOccurred (juce::String message) { juce::ignoreUnused (message); }
        virtual void purchaseCancelled (bool purchased, std::shared_ptr<QSStoreProduct> product, juce::String message)
        {
            juce::ignoreUnused (purchased, product, message);
        }
        virtual void downloadProgressChanged (juce::String productId, double fraction)
        {
            juce::ignoreUnused (productId, fraction);
        }
        virtual void downloadFinished (bool success, juce::String productId, juce::String message)
        {
            juce::ignoreUnused (success, productId, message);
        }
    };

    /** What the installation steps throw; caught by the installation stage alone. */
    class DownloadHandlingError : public std::exception
    {
    public:
        explicit DownloadHandlingError (juce::String text) : message (std::move (text)), utf8 (message.toStdString()) { }
        const char* what() const noexcept override { return utf8.c_str(); }
        const juce::String& getMessage() const noexcept { return message; }

    private:
        juce::String message;
        std::string utf8;
    };

    /** One running store download, owned by the manager's list. */
    struct PendingDownload
    {
        /** The library folder joined with the link's last segment; names the download in messages. */
        juce::File libraryFile;
        juce::String productId;
        /** The product as it was asked for, so that its installation works even after a catalog
            reply removed it from the list. */
        std::shared_ptr<QSStoreProduct> product;
        juce::File downloadTarget;
        std::unique_ptr<juce::URL::DownloadTask> task;
        bool isUpdate = false;
    };

    static constexpr const char* lockFileName = "QSOnlineManager.lock";
    static constexpr const char* refreshLockFileName = "QSRefreshCatalog.lock";
    static constexpr const char* taskRunnerName = "OnlineManager TaskRunner";
    static constexpr const char* loginEmailKey = "loginEmail";
    static constexpr const char* loginTokenKey = "loginJwtToken";
    static constexpr const char* loginExpiryKey = "loginJwtExpiresAt";

    /** The texts of a request that reached no server, or none that answered in time. */
    static constexpr const char* cannotConnectText = "Unknown error when trying to connect.";
    static constexpr const char* deadlineText = "The server did not answer within 30 seconds.";
    /** Whether a request's error text says the store could not be reached at all. [any] */
    static bool isUnreachableError (const juce::String& errorText)
    {
        return errorText == cannotConnectText || errorText == deadlineText;
    }

    /** A request that neither connects nor stalls longer than this is given up. */
    static constexpr int connectionTimeoutMs = 15000;
    /** From a request's start to its last byte, redirects included. */
    static constexpr int requestDeadlineMs = 30000;
    /** The largest reply body read; a longer one fails the request. */
    static constexpr juce::int64 maximumReplyBytes = (juce::int64) 16 * 1024 * 1024;
    static constexpr int maximumRedirects = 5;
    static constexpr double catalogRefreshIntervalSeconds = 3600.0;
    /** A stored token with at least this long left is used without a refresh. */
    static constexpr double minimumTokenLifeSeconds = 3600.0;

    /** The setting that bounds one download, in bytes, and its default. */
    static constexpr const char* maximumDownloadBytesKey = "maximumDownloadBytes";
    static constexpr juce::int64 defaultMaximumDownloadBytes = (juce::int64) 64 * 1024 * 1024 * 1024;
    /** Bounds of an archive's inside; nested archives are unpacked ten levels deep. */
    static constexpr int maximumArchiveEntries = 200000;
    static constexpr int archiveDepth = 10;

    /** Builds the members; starts no thread and touches no file. [message] */
    explicit QSOnlineManager (QSAudioProcessor* processor);

    /** Cancels the downloads and the request in flight, then stops the worker; queued tasks are
        dropped unrun. [message] */
    ~QSOnlineManager() override;

    /** Restores the stored login under the lock file; a token with minimumTokenLifeSeconds left
        counts as signed in at once, as the start-up check would find it. Nobody is told. [message, once] */
    void initialise (QSAudioProcessor* processor);

    /** From now on nothing is sent and no result reaches a handler. [message] */
    void prepareForShutdown();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    bool isLoggedIn() const noexcept { return loggedIn; }
    juce::String getLoginEmail() const { return email; }
    bool isPatron() const noexcept { return patron; }
    juce::int64 getTokenExpiresAt() const noexcept { return tokenExpiresAt; }
    juce::Array<std::shared_ptr<QSStoreProduct>> getProducts() const { return products; }
    std::shared_ptr<QSStoreProduct> getProductById (const juce::String& productId) const;

    /** The store API address of the path (which begins with "/"). [message] */
    juce::URL getApiUrl (const juce::String& path) const;

    /** The hour's request key: lowercase hex MD5 of the Unix seconds of the local hour's start. [any] */
    static juce::String getRequestKey();
    static juce::String getRequestKey (juce::Time now);

    /** An address that signs the browser in and shows the path; empty while signed out. [message] */
    juce::URL getAutoLoginUrl (const juce::String& path) const;

    /** The single entry of the request channel. [message] */
    void makeRequest (juce::URL url, bool usePost, bool requiresAuth, ResponseCallback callback);

    void login (juce::String emailAddress, juce::String password);
    void registerAccount (juce::String emailAddress, juce::String firstName, juce::String lastName, juce::String password,
                          ResponseCallback callback);
    void refreshToken (ResponseCallback callback);
    void logout();
    void checkLoginAndRefreshCatalog();
    void registerDeviceToken (juce::String deviceToken);

    void requestCatalog();
    void requestPurchasedProducts();
    void refreshCatalogIfNeeded();

    /** Whether an address may be requested: https, or plain http to a loopback host. [any] */
    static bool isAllowedAddress (const juce::URL& url);

    //==============================================================================
    // Products

    /** Whether the text is a store product id: decimal digits that fit an int. [any] */
    static bool isValidProductId (const juce::String& productId);

    /** Updates the products the catalog lists and appends the new ones. [message] */
    void updateProductsFromCatalog (const juce::Array<juce::var>& catalog);
    /** Drops the products the catalog no longer lists. [message] */
    void removeProductsMissingFromCatalog (const juce::Array<juce::var>& catalog);
    /** Marks the purchased products; an unknown id becomes a placeholder product. [message] */
    void applyPurchases (const juce::Array<juce::var>& purchases);
    /** Writes every product to the database and deletes the rows of products no longer listed,
        except those with installed libraries or a downloaded version. [message] */
    void saveProductsToDatabase();
    /** Appends a product for every database row. [message] */
    void loadProductsFromDatabase();
    /** Versions and libraries of the product from the database; a product without a row leaves the list. [message] */
    void refreshProductFromDatabase (int productId);

    //==============================================================================
    // Downloads

    /** Asks for the product's download link and downloads and installs the archive. Product ids
        are decimal digits only. [message] */
    void requestDownloadUrl (juce::String productId, bool isUpdate);
    /** Cancels the running downloads of the product, or every one for an empty id; their
        temporary files are deleted. [message] */
    void cancelPendingDownloads (const juce::String& productId = {});
    /** Number of running downloads. [message] */
    int getNumPendingDownloads() const;

    /** The library manager's library folder, where downloads are installed. [message] */
    juce::File getSampleLibraryFolder() const;

    // juce::URL::DownloadTaskListener [the transfer's thread]
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask* task, bool success) override;

private:
    struct Channel;
    struct DeadlineWatch;

    void queueRequest (juce::URL url, juce::String headers, bool usePost, ResponseCallback callback);
    /** Starts the message-thread watch that cuts streams past their deadline. [message] */
    void startDeadlineWatch();
    void handleResponse (juce::uint32 signOutsBefore, bool requiresAuth, bool isRefresh, const juce::URL& url, bool usePost,
                         const ResponseCallback& callback, bool ok, int statusCode, const juce::String& body,
                         const juce::String& errorText, const juce::StringPairArray& headers);
    bool parseTokenResponse (const juce::String& body, juce::String& errorText);
    void storeToken();
    bool checkLoginHoldingLock();
    void handleLoginResponse (const juce::String& requestEmail, bool ok, int statusCode, const juce::String& body,
                              const juce::String& errorText);
    void handleRegisterResponse (const juce::String& requestEmail, const ResponseCallback& callback, bool ok, int statusCode,
                                 const juce::String& body, const juce::String& errorText, const juce::StringPairArray& headers);
    void handleRefreshResponse (const ResponseCallback& callback, bool ok, int statusCode, const juce::String& body,
                                const juce::String& errorText, const juce::StringPairArray& headers);
    void handleStartupRefreshResult (int statusCode, const juce::String& body, const juce::String& errorText);
    void handleCatalogResponse (bool carriedToken, bool ok, int statusCode, const juce::String& body,
                                const juce::String& errorText, const juce::StringPairArray& headers);
    void handlePurchasesResponse (bool carriedToken, bool ok, int statusCode, const juce::String& body,
                                  const juce::String& errorText, const juce::StringPairArray& headers);
    /** Signs out when the reply to a request that carried a token says it came from no signed-in account. */
    void applyLoggedInHeader (bool carriedToken, const juce::StringPairArray& headers);
    QSDatabase* getDatabase() const;
    bool processorIsAlive() const;
    /** Queues the cover-picture loads of every product, then the catalogUpdated notification. */
    void preloadThumbnailsThenNotify();

    void handleDownloadUrlResponse (const juce::String& productId, bool isUpdate, bool ok, int statusCode,
                                    const juce::String& body, const juce::String& errorText);
    void handleDownloadFinished (juce::URL::DownloadTask* task, bool success, const juce::File& target, int statusCode);
    void sendDownloadFinished (bool success, const juce::String& productId, const juce::String& message);

    // Installation, on the message thread under the pending-download lock.
    void installDownloadedArchive (PendingDownload& download, const juce::File& archive);
    void installArchive (const juce::File& archive, const juce::String& title, const juce::String& productId,
                         const QSVersion& version, int& installedCount, int depth, const juce::String& installationDirectory,
                         juce::Array<juce::File>& written);
    void installLibrariesFromFolder (const juce::File& folder, const juce::String& title, const juce::String& productId,
                                     const QSVersion& version, int& installedCount, int depth,
                                     const juce::String& installationDirectory, juce::Array<juce::File>& written);
    void installArchivePreservingHierarchy (const juce::File& archive, const juce::String& title, const juce::String& productId,
                                            int& installedCount, const juce::String& installationDirectory,
                                            juce::Array<juce::File>& written);
    void cleanUpAfterUpdate (const QSStoreProduct& product, const juce::Array<juce::File>& written);
    /** The folder of an installation folder name: one plain name inside the library folder. */
    juce::File getInstallationRoot (const juce::String& installationDirectory) const;
    /** Unpacks an archive into a new extraction folder beside it; throws when it cannot. */
    juce::File extractArchive (const juce::File& archive);
    /** Whether the path lies inside the library folder, as written and with links resolved. */
    bool isInsideLibraryFolder (const juce::File& path) const;
    juce::PropertiesFile* getSettings() const;

    juce::ListenerList<Listener> listeners;
    QSAudioProcessor* processor = nullptr;
    TaskRunner taskRunner { taskRunnerName };
    std::shared_ptr<Channel> channel;
    std::unique_ptr<DeadlineWatch> deadlineWatch;
    /** Counts the sign-outs; a reply to a request made before the latest one is dropped. */
    juce::uint32 signOuts = 0;
    juce::String token;
    bool loggedIn = false;
    bool patron = false;
    juce::String email;
    juce::int64 tokenExpiresAt = 0;
    juce::int64 lastCatalogFetch = 0;
    juce::Array<std::shared_ptr<QSStoreProduct>> products;
    juce::CriticalSection pendingDownloadsLock;
    QSLockFile lockFile { lockFileName };
    juce::OwnedArray<PendingDownload> pendingDownloads;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSOnlineManager)
    JUCE_DECLARE_NON_COPYABLE (QSOnlineManager)
};
