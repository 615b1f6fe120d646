#pragma once

#include "core/TaskRunner.h"
#include "store/QSLockFile.h"
#include "store/QSStoreProduct.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

class QSAudioProcessor;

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
    under the same rule, and one that leads to another origin goes without the token. A request
    stalls for at most the connection time-out, and the destructor cancels the one in flight, so
    no thread is ever left stuck in the network.

    The login and the start-up check are serialised between processes by "QSOnlineManager.lock"
    and the hourly catalog decision by "QSRefreshCatalog.lock", always in that order. Two clients
    of one process wait for each other by queuing their check, never by blocking the thread.
*/
class QSOnlineManager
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

    static constexpr const char* lockFileName = "QSOnlineManager.lock";
    static constexpr const char* refreshLockFileName = "QSRefreshCatalog.lock";
    static constexpr const char* taskRunnerName = "OnlineManager TaskRunner";
    static constexpr const char* loginEmailKey = "loginEmail";
    static constexpr const char* loginTokenKey = "loginJwtToken";
    static constexpr const char* loginExpiryKey = "loginJwtExpiresAt";

    /** A request that neither connects nor stalls longer than this is given up. */
    static constexpr int connectionTimeoutMs = 15000;
    static constexpr int maximumRedirects = 5;
    static constexpr double catalogRefreshIntervalSeconds = 3600.0;
    /** A stored token with at least this long left is used without a refresh. */
    static constexpr double minimumTokenLifeSeconds = 3600.0;

    /** Builds the members; starts no thread and touches no file. [message] */
    explicit QSOnlineManager (QSAudioProcessor* processor);

    /** Cancels the request in flight, then stops the worker; queued tasks are dropped unrun. [message] */
    ~QSOnlineManager();

    /** Restores the stored login under the lock file; nobody is told. [message, once] */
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

private:
    struct Channel;

    void queueRequest (juce::URL url, juce::String headers, bool usePost, ResponseCallback callback);
    void handleResponse (bool requiresAuth, bool isRefresh, const juce::URL& url, bool usePost, const ResponseCallback& callback,
                         bool ok, int statusCode, const juce::String& body, const juce::String& errorText,
                         const juce::StringPairArray& headers);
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
    void handleCatalogResponse (bool ok, int statusCode, const juce::String& body, const juce::String& errorText,
                                const juce::StringPairArray& headers);
    void handlePurchasesResponse (bool ok, int statusCode, const juce::String& body, const juce::String& errorText,
                                  const juce::StringPairArray& headers);
    /** Signs out when the reply says the request came from no signed-in account. */
    void applyLoggedInHeader (const juce::StringPairArray& headers);
    bool processorIsAlive() const;
    juce::PropertiesFile* getSettings() const;

    juce::ListenerList<Listener> listeners;
    QSAudioProcessor* processor = nullptr;
    TaskRunner taskRunner { taskRunnerName };
    std::shared_ptr<Channel> channel;
    juce::String token;
    bool loggedIn = false;
    bool patron = false;
    juce::String email;
    juce::int64 tokenExpiresAt = 0;
    juce::int64 lastCatalogFetch = 0;
    juce::Array<std::shared_ptr<QSStoreProduct>> products;
    QSLockFile lockFile { lockFileName };

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSOnlineManager)
    JUCE_DECLARE_NON_COPYABLE (QSOnlineManager)
};
