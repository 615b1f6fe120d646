/*
 * Signs the user in and out of the store and fetches the catalog and purchases without blocking
 * the message thread. A message-thread method builds an address, makeRequest adds the token, and
 * queueRequest passes a task to the worker, where Channel::perform does the blocking transfer. The
 * result is posted back to the message thread, filtered by handleResponse and given to a handler
 * that changes the token, products or settings and calls the listeners. Worker and manager share
 * the Channel, so a task may outlive the manager. initialise loads the stored sign-in, which
 * checkLoginAndRefreshCatalog later confirms or renews while holding the lock file.
 */
#include "QSOnlineManager.h"

#include "core/QSJson.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "store/QSHttpStream.h"
#include "store/QSStoreSite.h"
#include "store/QSTokenProtection.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <mutex>

namespace
{
constexpr const char* requiresAuthenticationText = "This API call requires authentication.";
constexpr const char* httpsRequiredText = "The store address must use https.";
constexpr const char* parseFailureText = "Unable to parse the Quorel Samples server's response.";
constexpr const char* noTokenText = "Can't refresh the JWT token because we don't have one.";
// Compared word for word with the server's message in handleStartupRefreshResult, so this is part
// of the protocol and not a text to reword.
constexpr const char* blacklistedText = "The token has been blacklisted";
// Spells out the bound in words, so it has to change together with maximumReplyBytes.
constexpr const char* replyTooLargeText = "The server's reply is larger than 16 MiB.";
constexpr const char* tooManyRedirectsText = "The server redirected the request too many times.";

// Wall-clock time, because token expiry is written to disk and compared in later runs and other
// processes. Request deadlines use the hi-res counter instead, which a clock change does not move.
juce::int64 nowMs()
{
    return juce::Time::getCurrentTime().toMilliseconds();
}

/** Scheme, host and port: whom a credential was sent to. */
juce::String getOrigin (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    const auto port = url.getPort() != 0 ? url.getPort() : (scheme == "https" ? 443 : 80);
    return scheme + "://" + url.getDomain().toLowerCase() + ":" + juce::String (port);
}

// Removes the credential line whatever its case and keeps the other headers, so the redirected
// request still asks for JSON.
juce::String withoutAuthorization (const juce::String& headers)
{
    juce::StringArray lines;
    lines.addLines (headers);
    lines.removeEmptyStrings();

    // Counts down because removing a line shifts the later ones; the indices still to be visited
    // stay valid.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trimStart().startsWithIgnoreCase ("Authorization:"))
            lines.remove (i);

    return lines.joinIntoString ("\r\n");
}

// One finished attempt, copied from the worker to the message thread. A non-empty refusal means
// this side gave the request up, and queueRequest looks at it before connected and statusCode.
struct RequestResult
{
    // False when no status line came, in which case statusCode stays 0 and body stays empty.
    bool connected = false;
    int statusCode = 0;
    juce::String body;
    juce::StringPairArray headers;
    // Can accompany a real status: a reply given up for its size, or after too many redirects,
    // still carries the code it came with.
    juce::String refusal;
};
} // namespace

/** What the worker shares with the manager: the shut-down flag and the stream it waits on, so
    that the destructor can cut a request or a cover picture's load short instead of waiting for
    the network, and the manager's watch can cut one that has run past its deadline. */
struct QSOnlineManager::Channel : QSStoreProduct::NetworkWatch
{
    // Atomic because the worker reads it between steps without taking streamLock.
    std::atomic<bool> shuttingDown { false };
    // Guards stream, deadline and expired. cancel() is called while it is held, and end() needs it
    // too, so a stream cannot be destroyed between the null check and the cancel.
    std::mutex streamLock;
    // Not owned: in perform it points at a local of the loop body, so end() has to clear it on
    // each path that leaves that scope.
    QSHttpStream* stream = nullptr;
    /** When the stream in flight is cut, on the hi-res millisecond counter. */
    double deadline = 0.0;
    /** Whether the last stream was cut at its deadline. */
    bool expired = false;

    // Milliseconds on the same counter as deadline and cutAt; these values mean nothing against
    // nowMs().
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    // Gives a stream the full time from now. perform uses the other overload, because its
    // redirects share one deadline.
    bool begin (QSHttpStream& s) override { return begin (s, now() + requestDeadlineMs); }

    /** Makes the stream the one in flight; false when shutting down (nothing may be sent). */
    bool begin (QSHttpStream& s, double cutAt)
    {
        const std::scoped_lock lock (streamLock);

        // Tested under the lock that shutDown() also takes. Either the flag is seen here and
        // nothing is sent, or the stream is registered first and shutDown() finds and cancels it.
        if (shuttingDown)
            return false;

        stream = &s;
        deadline = cutAt;
        // The flag belongs to one stream; left set from the previous one it would make this
        // request fail as overdue.
        expired = false;
        return true;
    }

    // Has to run before the stream is destroyed. If a cancel is under way on the message thread,
    // this waits for it to finish.
    void end() override
    {
        const std::scoped_lock lock (streamLock);
        stream = nullptr;
    }

    bool hasExpired()
    {
        const std::scoped_lock lock (streamLock);
        return expired;
    }

    // Wakes the worker from a wait in connect() or read(). The flag stays set, so a later begin()
    // refuses and queued tasks return without sending.
    void shutDown()
    {
        const std::scoped_lock lock (streamLock);
        shuttingDown = true;

        if (stream != nullptr)
            stream->cancel();
    }

    /** Cuts the stream in flight once its deadline has passed, so that a server that stops
        sending does not hold the worker until its low-speed limit gives up. [message] */
    void cutIfOverdue()
    {
        const std::scoped_lock lock (streamLock);

        // Testing expired limits this to one cancel for each stream, although the timer keeps
        // calling until the worker reaches end().
        if (stream != nullptr && !expired && now() >= deadline)
        {
            // Set under the same lock as the cancel, so the worker it wakes finds the flag when it
            // asks hasExpired() and can tell a cut from a normal end.
            expired = true;
            stream->cancel();
        }
    }

    /** Reads the body within the size bound and the deadline; the reason when it cannot. [worker] */
    juce::String readBody (QSHttpStream& webStream, double cutAt, juce::String& body)
    {
        // Turns away a declared oversize before reading anything. A reply that declares no length
        // gives -1 and passes, which is why the loop counts the bytes as well.
        if (webStream.getTotalLength() > maximumReplyBytes)
            return replyTooLargeText;

        juce::MemoryOutputStream output;
        char block[16384];

        for (;;)
        {
            // Asked before each block, so a server that keeps sending small pieces is stopped too,
            // though no single read waits long.
            if (now() >= cutAt || hasExpired())
                return QSOnlineManager::deadlineText;

            const auto count = webStream.read (block, (int) sizeof (block));

            if (count <= 0)
                break;

            // Tested before the block is written, so the buffer does not grow past the bound. A
            // body of exactly maximumReplyBytes is still accepted.
            if ((juce::int64) output.getDataSize() + count > maximumReplyBytes)
                return replyTooLargeText;

            output.write (block, (size_t) count);
        }

        // A cut stream ends as if the body were complete: what came is not the whole reply.
        if (hasExpired())
            return QSOnlineManager::deadlineText;

        body = output.toString();
        return {};
    }

    /** Sends the request, following redirects by hand so that none leads off https and none
        takes the token to another origin. Empty when shutting down. [worker] */
    std::optional<RequestResult> perform (juce::URL url, juce::String headers, bool usePost)
    {
        // Fixed once, outside the loop: a chain of redirects shares one time budget and cannot win
        // more time with each hop.
        const auto cutAt = now() + requestDeadlineMs;

        for (int redirects = 0;; ++redirects)
        {
            RequestResult result;

            // Inside the loop so that a redirect's target passes the same test as the first
            // address, before anything is sent to it.
            if (!isAllowedAddress (url))
            {
                result.refusal = httpsRequiredText;
                return result;
            }

            const auto remainingMs = (int) (cutAt - now());

            // Zero must not get past this point, because withConnectionTimeout takes 0 as no
            // limit. The cast drops fractions, so 0.7 ms left counts as nothing left.
            if (remainingMs <= 0)
            {
                result.refusal = QSOnlineManager::deadlineText;
                return result;
            }

            QSHttpStream webStream (url, usePost);
            // The shorter time wins: late in a chain of redirects, connecting may not take longer
            // than what remains of the whole request.
            webStream.withExtraHeaders (headers).withConnectionTimeout (juce::jmin (connectionTimeoutMs, remainingMs));

            if (!begin (webStream, cutAt))
                return std::nullopt;

            // Without an HTTP status line nothing was answered.
            result.connected = webStream.connect() && webStream.getStatusCode() > 0;

            // A cancelled connect() looks like a failed one. Returning nothing, and not a failure,
            // keeps queueRequest from posting a callback during teardown.
            if (shuttingDown)
            {
                end();
                return std::nullopt;
            }

            result.statusCode = webStream.getStatusCode();
            result.headers = webStream.getResponseHeaders();

            // Asked before connected is used, so that a cut connection is reported as overdue and
            // not as a server that could not be reached.
            if (hasExpired())
            {
                end();
                result.refusal = QSOnlineManager::deadlineText;
                return result;
            }

            bool hasLocation = false;
            const auto location = QSStoreSite::findHeader (result.headers, "Location", hasLocation);

            // A redirect status without a Location header falls through and is read like an
            // ordinary reply.
            if (result.connected && QSStoreSite::isRedirect (result.statusCode) && hasLocation)
            {
                // The stream dies at the end of this pass, so it is withdrawn before continue or
                // return.
                end();

                // A server that sends the request round in circles has given no answer.
                if (redirects >= maximumRedirects)
                {
                    result.refusal = tooManyRedirectsText;
                    return result;
                }

                // Statuses 307 and 308 require the same method again. After another redirect
                // status the request goes on as a GET without its form fields.
                const bool keepMethod = result.statusCode == 307 || result.statusCode == 308;
                // Location may be relative, so it is resolved against the address that sent it,
                // which after a redirect is no longer the first one.
                auto next = QSStoreSite::resolveLocation (url, location.trim());

                // The bearer token was given to the store alone: a redirect elsewhere goes without it.
                if (getOrigin (next) != getOrigin (url))
                    headers = withoutAuthorization (headers);

                if (keepMethod && usePost)
                {
                    // The new address does not bring the form's fields with it, so they are copied
                    // over from the old one; without them the repeated POST would arrive without
                    // its form.
                    juce::StringPairArray parameters;

                    for (int i = 0; i < url.getParameterNames().size(); ++i)
                        parameters.set (url.getParameterNames()[i], url.getParameterValues()[i]);

                    next = next.withParameters (parameters);
                }
                else
                {
                    usePost = false;
                }

                // The next pass checks this address and opens a new stream with whatever headers
                // and method are left.
                url = next;
                continue;
            }

            // Without a connection there is no body to read. refusal then stays empty and
            // queueRequest reports the failure through connected.
            if (result.connected)
                result.refusal = readBody (webStream, cutAt, result.body);

            end();

            // A shutdown during the read also ends it early, so the partial body is thrown away.
            if (shuttingDown)
                return std::nullopt;

            return result;
        }
    }
};

/** Looks at the stream in flight a few times a second; the worker cannot, while it waits in it. */
struct QSOnlineManager::DeadlineWatch : juce::Timer
{
    // Shares ownership of the channel, so the callback does not depend on the manager's own
    // pointer.
    explicit DeadlineWatch (std::shared_ptr<Channel> c) : channel (std::move (c)) { }
    // A juce::Timer must be stopped before its derived part is destroyed, or a callback could
    // reach a half-destroyed object.
    ~DeadlineWatch() override { stopTimer(); }

    void timerCallback() override { channel->cutIfOverdue(); }

    std::shared_ptr<Channel> channel;
};

QSOnlineManager::QSOnlineManager (QSAudioProcessor* owner) :
    processor (owner), channel (std::make_shared<Channel>()), deadlineWatch (std::make_unique<DeadlineWatch> (channel))
{
}

// The order matters. The timer goes first, and shutDown() then cancels the stream the worker may
// be waiting in, so that stopping the runner after it does not have to sit out a network wait.
QSOnlineManager::~QSOnlineManager()
{
    deadlineWatch.reset();
    cancelPendingDownloads();
    channel->shutDown();
    taskRunner.stopAndClear (5000);
}

void QSOnlineManager::startDeadlineWatch()
{
    // Checked so that frequent requests do not keep restarting the interval and putting off the
    // next tick. At 250 ms, a stream is cut about a quarter of a second after its deadline at the
    // latest, if the message thread is free.
    if (!deadlineWatch->isTimerRunning())
        deadlineWatch->startTimer (250);
}

void QSOnlineManager::initialise (QSAudioProcessor* owner)
{
    processor = owner;

    // Every form of the program signs in through the one file: a save of this one's other
    // settings must not bring back the token another one has replaced.
    if (processor != nullptr)
        processor->settingsStore.setKeysWrittenElsewhere ({ loginEmailKey, loginTokenKey, loginExpiryKey });

    // Held while the products and sign-in are read, so another process doing its own start-up work
    // does not change them halfway. This can block the message thread while that process holds a
    // fresh lock.
    lockFile.acquire();
    loadProductsFromDatabase();

    if (auto* settings = getSettings())
    {
        email = settings->getValue (loginEmailKey);
        token = QSTokenProtection::unprotect (settings->getValue (loginTokenKey));
        const auto expiry = settings->getValue (loginExpiryKey).getLargeIntValue();

        // A missing or non-numeric setting reads as 0, which leaves the present expiry alone.
        if (expiry > 0)
            tokenExpiresAt = expiry;
    }

    // A stored token with the hour's life left is a sign-in the start-up check keeps without
    // asking the server: the program shows it from its first screen (the FILE... menu, the store
    // page), not only once that check has run seconds later.
    loggedIn =
        token.isNotEmpty() && tokenExpiresAt > 0 && (double) (tokenExpiresAt - nowMs()) / 1000.0 >= minimumTokenLifeSeconds;

    lockFile.release();
}

// Lets go of the processor before it is destroyed: getSettings() then gives null, and replies
// already posted are dropped in handleResponse. A transfer in flight is not cancelled here; the
// destructor does that.
void QSOnlineManager::prepareForShutdown()
{
    processor = nullptr;
    channel->shuttingDown = true;
}

bool QSOnlineManager::processorIsAlive() const
{
    // Also false while the processor is being destroyed, when its pointer is still set but its
    // settings should no longer be written.
    return processor != nullptr && !processor->getIsBeingDestroyed();
}

// Null once the processor has been let go, so callers test the result before using it.
juce::PropertiesFile* QSOnlineManager::getSettings() const
{
    return processor != nullptr ? processor->getUserSettings() : nullptr;
}

std::shared_ptr<QSStoreProduct> QSOnlineManager::getProductById (const juce::String& productId) const
{
    for (const auto& product : products)
        if (product != nullptr && product->id == productId)
            return product;

    return nullptr;
}

juce::URL QSOnlineManager::getApiUrl (const juce::String& path) const
{
    return juce::URL (QSStoreSite::getAddress (getSettings()) + "/store" + path);
}

juce::String QSOnlineManager::getRequestKey()
{
    return getRequestKey (juce::Time::getCurrentTime());
}

// Depends on the hour alone: 14:05 and 14:59 local time both become 14:00:00, whose seconds since
// 1970, written as decimal text, are hashed. The key therefore changes when the hour does.
juce::String QSOnlineManager::getRequestKey (juce::Time now)
{
    const juce::Time hourStart (now.getYear(), now.getMonth(), now.getDayOfMonth(), now.getHours(), 0, 0, 0, true);
    const auto seconds = juce::String (hourStart.toMilliseconds() / 1000);
    return juce::MD5 (seconds.toUTF8()).toHexString().toLowerCase();
}

// Gives an empty address when signed out. The {{site_url}} part is sent as it stands, not filled
// in here, and the result contains the token itself, so it should be handled like one.
juce::URL QSOnlineManager::getAutoLoginUrl (const juce::String& path) const
{
    if (!loggedIn)
        return {};

    return juce::URL (QSStoreSite::getAddress (getSettings())
                      + "/?rest_route=/simple-jwt-login/v1/autologin&redirectUrl={{site_url}}" + path + "&JWT=" + token);
}

// Accepts https to any named host, and plain http just for this machine. makeRequest asks before
// queueing, and perform asks again for each hop.
bool QSOnlineManager::isAllowedAddress (const juce::URL& url)
{
    const auto text = url.toString (false);
    const auto host = url.getDomain().toLowerCase();

    // An '@' means the host part also carries user information, so it does not name a host plainly
    // and is refused.
    if (host.isEmpty() || host.containsChar ('@'))
        return false;

    if (text.startsWithIgnoreCase ("https://"))
        return true;

    return text.startsWithIgnoreCase ("http://") && QSStoreSite::isLoopbackHost (host);
}

//==============================================================================
void QSOnlineManager::makeRequest (juce::URL url, bool usePost, bool requiresAuth, ResponseCallback callback)
{
    juce::String headers ("Accept: application/json");

    if (requiresAuth && token.isEmpty())
    {
        callback (false, -1, {}, requiresAuthenticationText, {});
        return;
    }

    if (!isAllowedAddress (url))
    {
        callback (false, -1, {}, httpsRequiredText, {});
        return;
    }

    // Added whenever there is a token, even if requiresAuth is false. The repeat in handleResponse
    // relies on this, and so does the carriesToken flag of the catalog requests.
    if (token.isNotEmpty())
        headers << "\r\nAuthorization: Bearer " << token;

    // Marks the refresh call itself. Without this its own 401 would start another refresh, and
    // that one another.
    const bool isRefresh = url.toString (false) == getApiUrl ("/api/auth/refresh").toString (false);
    juce::WeakReference<QSOnlineManager> weakThis (this);

    // Remembers the sign-out count at the time of asking, so handleResponse can recognise a reply
    // that belongs to an earlier session.
    queueRequest (url, headers, usePost,
                  [weakThis, signOutsBefore = signOuts, requiresAuth, isRefresh, url, usePost, callback] (
                      bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray responseHeaders)
                  {
                      if (auto* manager = weakThis.get())
                          manager->handleResponse (signOutsBefore, requiresAuth, isRefresh, url, usePost, callback, ok, status,
                                                   body, errorText, responseHeaders);
                  });
}

// Turns the outcome into one callback on the message thread. A refusal or lost connection gives ok
// false with the reason, a status below 400 gives ok true, and a higher one gives ok false with a
// text taken from the body. Shutting down gives no callback.
void QSOnlineManager::queueRequest (juce::URL url, juce::String headers, bool usePost, ResponseCallback callback)
{
    startDeadlineWatch();

    // The task holds the channel, never the manager: it may outlive the manager.
    taskRunner.addTask (
        [shared = channel, url, headers, usePost, callback]
        {
            // Tasks still queued when the shutdown begins end here, so the runner empties quickly.
            if (shared->shuttingDown)
                return;

            auto result = shared->perform (url, headers, usePost);

            if (!result || shared->shuttingDown)
                return;

            // Handlers touch the manager, its settings and the listeners, which belong to the
            // message thread. The lambda copies the result, since the task's own is gone by then.
            juce::MessageManager::callAsync (
                [result = *result, callback]
                {
                    if (result.refusal.isNotEmpty())
                    {
                        callback (false, result.statusCode, {}, result.refusal, result.headers);
                        return;
                    }

                    if (!result.connected)
                    {
                        callback (false, result.statusCode, result.body, QSOnlineManager::cannotConnectText, result.headers);
                        return;
                    }

                    // ok covers statuses such as 204 as well as 200, so handlers that need a body
                    // test for 200 themselves.
                    if (result.statusCode < 400)
                    {
                        callback (true, result.statusCode, result.body, {}, result.headers);
                        return;
                    }

                    // The raw body is the fallback. In a JSON object message wins over error:
                    // {"error":"A","message":"B"} gives "Server response: B".
                    auto errorText = result.body;

                    const auto parsed = parseJsonWithinDepth (result.body);

                    if (auto* object = parsed.getDynamicObject())
                    {
                        const auto error = object->getProperty ("error").toString();
                        const auto message = object->getProperty ("message").toString();

                        if (error.isNotEmpty())
                            errorText = "Server response: " + error;

                        if (message.isNotEmpty())
                            errorText = "Server response: " + message;
                    }

                    callback (false, result.statusCode, result.body, errorText, result.headers);
                });
        });
}

// The gate between a raw reply and its handler: it drops replies nobody should act on and renews
// the token once after a 401.
void QSOnlineManager::handleResponse (juce::uint32 signOutsBefore, bool requiresAuth, bool isRefresh, const juce::URL& url,
                                      bool usePost, const ResponseCallback& callback, bool ok, int statusCode,
                                      const juce::String& body, const juce::String& errorText,
                                      const juce::StringPairArray& headers)
{
    // Returns without the callback, since a handler could no longer reach the processor's
    // settings.
    if (channel->shuttingDown || processor == nullptr)
        return;

    // The user signed out after this was asked: a token or catalog it brings is not theirs now.
    if (signOutsBefore != signOuts)
        return;

    // The call must have needed a sign-in. A 401 to a login means a wrong password and has to
    // reach its handler unchanged.
    if (!ok && requiresAuth && statusCode == 401 && !isRefresh)
    {
        // The request is sent once more with the new token, so its handler reads its own
        // endpoint's reply; a refresh that fails hands it the original 401.
        juce::WeakReference<QSOnlineManager> weakThis (this);
        refreshToken (
            [weakThis, url, usePost, callback, statusCode, body, errorText, headers] (bool refreshed, int, juce::String,
                                                                                      juce::String, juce::StringPairArray)
            {
                auto* manager = weakThis.get();

                if (manager == nullptr)
                    return;

                // requiresAuth is false for the repeat, which still carries the new token but
                // passes a second 401 to the callback, so one request causes at most one refresh.
                if (refreshed)
                    manager->makeRequest (url, usePost, false, callback);
                else
                    callback (false, statusCode, body, errorText, headers);
            });
        return;
    }

    callback (ok, statusCode, body, errorText, headers);
}

//==============================================================================
bool QSOnlineManager::parseTokenResponse (const juce::String& body, juce::String& errorText)
{
    const auto parsed = parseJsonWithinDepth (body);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
    {
        errorText = parseFailureText;
        return false;
    }

    const auto error = object->getProperty ("error").toString();
    const auto message = object->getProperty ("message").toString();
    const auto accessToken = object->getProperty ("access_token").toString();

    if (error == "Unauthorized")
    {
        errorText = "The username or password you have entered is invalid.";
        return false;
    }

    if (error.isNotEmpty())
    {
        errorText = "The token was not valid. Server response: " + error;
        return false;
    }

    // A reply with a message counts as a failure even if it also holds an access token.
    if (message.isNotEmpty())
    {
        errorText = "Server response: " + message;
        return false;
    }

    if (accessToken.isEmpty())
    {
        errorText = "The server's response did not contain the expected access token.";
        return false;
    }

    // expires_in is in seconds: 3600 puts the expiry 3,600,000 ms from now. The cast comes before
    // the multiplication, so it is done in 64 bits. A missing value counts as 0, and the next
    // start-up check then renews the token.
    tokenExpiresAt = nowMs() + (juce::int64) object->getProperty ("expires_in") * 1000;
    token = accessToken;
    loggedIn = true;
    // Comes last because it writes the token and expiry members set just above.
    storeToken();
    return true;
}

// Writes token and expiry together, as checkLoginHoldingLock reads them as a pair. Does nothing
// while the processor is going away, so the sign-in then lives in memory alone.
void QSOnlineManager::storeToken()
{
    if (!processorIsAlive())
        return;

    if (auto* settings = getSettings())
    {
        const auto sealed = QSTokenProtection::protect (token);

        // A token that cannot be sealed is not stored at all, never in the clear.
        if (sealed.isEmpty())
            settings->removeValue (loginTokenKey);
        else
            settings->setValue (loginTokenKey, sealed);

        settings->setValue (loginExpiryKey, tokenExpiresAt);
        // Written at once, since other processes learn of the new token from this file.
        settings->saveIfNeeded();
    }
}

// Sends the password as a form field of a POST, not in the address. requiresAuth is false, so a
// 401 comes back to handleLoginResponse and starts no refresh.
void QSOnlineManager::login (juce::String emailAddress, juce::String password)
{
    email = emailAddress;
    juce::WeakReference<QSOnlineManager> weakThis (this);
    makeRequest (getApiUrl ("/api/auth/login").withParameter ("email", emailAddress).withParameter ("password", password), true,
                 false,
                 [weakThis, emailAddress] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray)
                 {
                     if (auto* manager = weakThis.get())
                         manager->handleLoginResponse (emailAddress, ok, status, body, errorText);
                 });
}

// Ends in either userLoggedIn or loginFailed. A reply that came through but holds no usable token
// also fails, with the text parseTokenResponse left.
void QSOnlineManager::handleLoginResponse (const juce::String& requestEmail, bool ok, int statusCode, const juce::String& body,
                                           const juce::String& errorText)
{
    auto text = errorText;

    if (statusCode == 401)
        text = "The username or password you entered does not match our records.";

    if (ok && text.isEmpty())
    {
        if (parseTokenResponse (body, text))
        {
            // Saved at once: a later save of the store reads the sign-in's keys back from the file.
            if (auto* settings = getSettings())
            {
                settings->setValue (loginEmailKey, requestEmail);
                settings->saveIfNeeded();
            }

            // Listeners hear of the sign-in first. The two requests follow once loggedIn and token
            // are set, so they go out as the new user's.
            listeners.call ([] (Listener& l) { l.userLoggedIn(); });
            requestCatalog();
            requestPurchasedProducts();
            return;
        }
    }

    // Needed when the server fails with an empty body: a 503 with nothing in it leaves the error
    // text empty, and the user would see a blank message.
    if (!ok && text.isEmpty())
        text = "An unknown error occurred when trying to reach the Quorel Samples server.";

    listeners.call ([text] (Listener& l) { l.loginFailed (text); });
}

void QSOnlineManager::registerAccount (juce::String emailAddress, juce::String firstName, juce::String lastName,
                                       juce::String password, ResponseCallback callback)
{
    juce::WeakReference<QSOnlineManager> weakThis (this);
    makeRequest (getApiUrl ("/api/auth/register")
                     .withParameter ("email", emailAddress)
                     .withParameter ("password", password)
                     .withParameter ("first_name", firstName)
                     .withParameter ("last_name", lastName),
                 true, false,
                 [weakThis, emailAddress, callback] (bool ok, int status, juce::String body, juce::String errorText,
                                                     juce::StringPairArray headers)
                 {
                     if (auto* manager = weakThis.get())
                         manager->handleRegisterResponse (emailAddress, callback, ok, status, body, errorText, headers);
                 });
}

// A new account is signed in directly from the reply. The callback receives whether that worked,
// which can be false although the server answered 200.
void QSOnlineManager::handleRegisterResponse (const juce::String& requestEmail, const ResponseCallback& callback, bool ok,
                                              int statusCode, const juce::String& body, const juce::String& errorText,
                                              const juce::StringPairArray& headers)
{
    if (ok && statusCode == 200)
    {
        juce::String text;
        const bool signedIn = parseTokenResponse (body, text);

        if (signedIn)
        {
            // The new account is the one signed in: the e-mail follows it, and the rest of the
            // program hears of the sign-in as after a login.
            email = requestEmail;

            if (auto* settings = getSettings())
            {
                settings->setValue (loginEmailKey, requestEmail);
                settings->saveIfNeeded();
            }
        }

        // Taken before the callback, which may destroy this manager or sign out again. The test
        // after it looks at both before any member is used.
        juce::WeakReference<QSOnlineManager> weakThis (this);

        if (callback)
            callback (signedIn, 200, body, text, headers);

        if (signedIn && weakThis.get() != nullptr && loggedIn)
        {
            listeners.call ([] (Listener& l) { l.userLoggedIn(); });
            requestCatalog();
            requestPurchasedProducts();
        }

        return;
    }

    // Gathers the per-field messages into one text:
    // {"errors":{"email":["Taken."],"password":["Short."]}} becomes "Taken. Short. ". Fields whose
    // value is not an array are skipped, and if nothing is found the general error text stays.
    auto text = errorText;
    const auto parsed = parseJsonWithinDepth (body);

    if (auto* object = parsed.getDynamicObject())
        if (auto* errors = object->getProperty ("errors").getDynamicObject())
        {
            juce::String collected;

            for (const auto& property : errors->getProperties())
                if (const auto* messages = property.value.getArray())
                    for (const auto& message : *messages)
                        collected << message.toString() << " ";

            if (collected.isNotEmpty())
                text = collected;
        }

    if (callback)
        callback (ok, statusCode, body, text, headers);
}

// Trades the present token for a new one. Without a token the callback runs before this returns,
// with status 0; the start-up check depends on that to go on as a signed-out user.
void QSOnlineManager::refreshToken (ResponseCallback callback)
{
    if (token.isEmpty())
    {
        callback (false, 0, {}, noTokenText, {});
        return;
    }

    juce::WeakReference<QSOnlineManager> weakThis (this);
    makeRequest (
        getApiUrl ("/api/auth/refresh"), true, true,
        [weakThis, callback] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray headers)
        {
            if (auto* manager = weakThis.get())
                manager->handleRefreshResponse (callback, ok, status, body, errorText, headers);
        });
}

// Goes by the status and ignores the ok flag. With no connection the status is 0 and the empty
// body fails to parse, so the callback gets false but the token and loggedIn stay: being offline
// does not sign the user out.
void QSOnlineManager::handleRefreshResponse (const ResponseCallback& callback, bool, int statusCode, const juce::String& body,
                                             const juce::String& errorText, const juce::StringPairArray& headers)
{
    if (!processorIsAlive())
        return;

    if (statusCode >= 400)
    {
        // Clears the sign-in in memory; the stored copy stays on disk until a logout or a new
        // token replaces it.
        loggedIn = false;
        token = {};
        callback (false, statusCode, body, errorText, headers);
        return;
    }

    juce::String text;
    const bool refreshed = parseTokenResponse (body, text);
    callback (refreshed, statusCode, body, text, headers);
}

// Forgets the account in memory and on disk. The listeners come last, so that what they read is
// already the signed-out state.
void QSOnlineManager::logout()
{
    // Makes handleResponse drop the replies to requests sent before this point, which could
    // otherwise sign the user in again.
    ++signOuts;

    // A start-up check waiting for its refresh holds the lock; that reply is now dropped, so the
    // hold ends here instead.
    if (lockFile.isHeld())
        lockFile.release();

    loggedIn = false;
    token = {};
    tokenExpiresAt = 0;
    email = {};
    patron = false;

    // Purchases belong to the account: signed out, a paid product offers its price again, not a
    // download the store would refuse.
    for (const auto& product : products)
        if (product != nullptr)
            product->purchased = false;

    if (auto* settings = getSettings())
    {
        settings->removeValue (loginEmailKey);
        settings->removeValue (loginTokenKey);
        settings->removeValue (loginExpiryKey);
        // Saved at once so that another process reloading the file does not pick up the old token.
        settings->saveIfNeeded();
    }

    listeners.call ([] (Listener& l) { l.userLoggedOut(); });
}

void QSOnlineManager::checkLoginAndRefreshCatalog()
{
    // Another client of this process may hold the lock across its refresh reply: this check
    // then waits in the queue instead of blocking the thread that reply must arrive on.
    juce::WeakReference<QSOnlineManager> weakThis (this);
    lockFile.acquireWhenFree (
        [weakThis]
        {
            auto* manager = weakThis.get();
            // False, for a destroyed manager or a shutdown, tells the lock file to end the hold
            // itself.
            return manager != nullptr && manager->checkLoginHoldingLock();
        });
}

// Returns true when this client ends the hold itself, either before returning or when the refresh
// reply arrives. A token with enough life left is accepted without asking the server; otherwise a
// refresh decides.
bool QSOnlineManager::checkLoginHoldingLock()
{
    if (channel->shuttingDown)
        return false;

    if (token.isNotEmpty())
    {
        // Another process may have refreshed the token meanwhile: its token and expiry belong
        // together, so both are taken from the file.
        if (auto* settings = getSettings())
        {
            // The settings in memory may be older than the file, so they are read again before
            // being compared.
            settings->reload();
            const auto storedToken = QSTokenProtection::unprotect (settings->getValue (loginTokenKey));
            const auto expiry = settings->getValue (loginExpiryKey).getLargeIntValue();

            // An empty stored token does not wipe the one in memory, which can still be tried for
            // the refresh.
            if (storedToken.isNotEmpty())
                token = storedToken;

            if (expiry > 0)
            {
                tokenExpiresAt = expiry;
                const auto secondsLeft = (float) ((double) (expiry - nowMs()) / 1000.0);

                // If an hour were required, a token with 90 minutes left would be kept and one
                // with 20 minutes left renewed.
                if (secondsLeft >= (float) minimumTokenLifeSeconds)
                {
                    loggedIn = true;
                    listeners.call ([] (Listener& l) { l.userLoggedIn(); });
                    refreshCatalogIfNeeded();
                    lockFile.release();
                    return true;
                }
            }
        }
    }

    juce::WeakReference<QSOnlineManager> weakThis (this);
    // The lock stays held until the reply, so that other processes wait for the new token and do
    // not spend the old one in a refresh of their own. With no token the callback, and with it the
    // release, happens before this call returns.
    refreshToken (
        [weakThis] (bool, int status, juce::String body, juce::String errorText, juce::StringPairArray)
        {
            if (auto* manager = weakThis.get())
                manager->handleStartupRefreshResult (status, body, errorText);
        });
    return true;
}

// Ends the start-up check and the lock's hold on each path. It goes by loggedIn, which the refresh
// has already updated, and a user who is not signed in still gets a catalog refresh.
void QSOnlineManager::handleStartupRefreshResult (int statusCode, const juce::String& body, const juce::String& errorText)
{
    if (loggedIn)
    {
        listeners.call ([] (Listener& l) { l.userLoggedIn(); });
        refreshCatalogIfNeeded();
        lockFile.release();
        return;
    }

    const auto parsed = parseJsonWithinDepth (body);

    // For a blacklisted token the check stops here, without asking for the catalog.
    if (statusCode == 500)
        if (auto* object = parsed.getDynamicObject())
            if (object->getProperty ("message").toString() == blacklistedText)
            {
                qsLogWarning ("Not logged in. Status code: " + juce::String (statusCode) + "\nResponse: " + body + "\n"
                              + errorText);
                lockFile.release();
                return;
            }

    refreshCatalogIfNeeded();
    lockFile.release();
}

// Works signed in or not; the hourly request key goes along as k. The reply handler captures
// nothing, since it does no more than log a failure.
void QSOnlineManager::registerDeviceToken (juce::String deviceToken)
{
    if (deviceToken.isEmpty())
    {
        qsLogError ("registerDeviceToken() called with blank token.");
        return;
    }

    makeRequest (getApiUrl ("/api/push-notifications/save-token")
                     .withParameter ("token", deviceToken)
                     .withParameter ("k", getRequestKey()),
                 true, false,
                 [] (bool ok, int status, juce::String, juce::String errorText, juce::StringPairArray)
                 {
                     if (!(ok && status == 200))
                         qsLogWarning ("Unable to send device token to QS servers. HTTP Status: " + juce::String (status)
                                       + " Error message: " + errorText);
                 });
}

//==============================================================================
void QSOnlineManager::requestCatalog()
{
    juce::WeakReference<QSOnlineManager> weakThis (this);
    // Recorded when sending, because a refresh or logout can change the token before the reply
    // comes. It can be true while loggedIn is false, as makeRequest sends a token whenever there
    // is one.
    const bool carriesToken = token.isNotEmpty();
    makeRequest (
        getApiUrl ("/product_catalog.json"), false, loggedIn,
        [weakThis, carriesToken] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray headers)
        {
            if (auto* manager = weakThis.get())
                manager->handleCatalogResponse (carriesToken, ok, status, body, errorText, headers);
        });
}

// Asked separately from the catalog, so the two replies are handled independently and each one
// notifies the listeners.
void QSOnlineManager::requestPurchasedProducts()
{
    juce::WeakReference<QSOnlineManager> weakThis (this);
    const bool carriesToken = token.isNotEmpty();
    makeRequest (
        getApiUrl ("/api/products/purchased"), false, loggedIn,
        [weakThis, carriesToken] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray headers)
        {
            if (auto* manager = weakThis.get())
                manager->handlePurchasesResponse (carriesToken, ok, status, body, errorText, headers);
        });
}

void QSOnlineManager::applyLoggedInHeader (bool carriedToken, const juce::StringPairArray& headers)
{
    // Only a request that showed a token can be told it no longer counts: the answer to an
    // anonymous request (after a refused refresh, say) says nothing of the login kept on disk.
    if (!carriedToken)
        return;

    bool present = false;
    const auto value = QSStoreSite::findHeader (headers, "X-User-Logged-In", present);

    // A missing header says nothing and changes nothing; a present one signs out unless its value
    // is exactly "true".
    if (present && value != "true")
        logout();
}

void QSOnlineManager::handleCatalogResponse (bool carriedToken, bool ok, int statusCode, const juce::String& body,
                                             const juce::String& errorText, const juce::StringPairArray& headers)
{
    if (!ok || statusCode != 200)
    {
        listeners.call ([errorText] (Listener& l) { l.serverErrorOccurred (errorText); });
        return;
    }

    // Done before the products are touched. A logout here also raises signOuts, so a purchases
    // request sent along with this one has its reply dropped.
    applyLoggedInHeader (carriedToken, headers);
    const auto parsed = parseJsonWithinDepth (body);

    if (!parsed.isArray())
    {
        listeners.call ([] (Listener& l) { l.serverErrorOccurred (parseFailureText); });
        return;
    }

    // Refers into parsed, which has to stay alive until the product updates are done.
    const auto& catalog = *parsed.getArray();
    updateProductsFromCatalog (catalog);
    // Runs after the update and before the save, so the database receives the finished list
    // without products the store has withdrawn.
    removeProductsMissingFromCatalog (catalog);
    saveProductsToDatabase();
    // Set after a usable catalog and not when asking, so a failed fetch does not put off the next
    // attempt by a whole interval.
    lastCatalogFetch = nowMs();
    preloadThumbnailsThenNotify();
}

void QSOnlineManager::handlePurchasesResponse (bool carriedToken, bool ok, int statusCode, const juce::String& body,
                                               const juce::String& errorText, const juce::StringPairArray& headers)
{
    if (!ok || statusCode != 200)
    {
        listeners.call ([errorText] (Listener& l) { l.serverErrorOccurred (errorText); });
        return;
    }

    applyLoggedInHeader (carriedToken, headers);
    const auto parsed = parseJsonWithinDepth (body);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
    {
        listeners.call ([] (Listener& l) { l.serverErrorOccurred (parseFailureText); });
        return;
    }

    patron = object->hasProperty ("is_patron") && (bool) object->getProperty ("is_patron");

    // A missing property gives an empty value, which isArray() rejects, so products keep their
    // purchase state when the reply has no list.
    const auto purchases = object->getProperty ("purchases");

    if (!purchases.isArray())
    {
        listeners.call ([] (Listener& l) { l.serverErrorOccurred (parseFailureText); });
        return;
    }

    applyPurchases (*purchases.getArray());
    preloadThumbnailsThenNotify();
}

void QSOnlineManager::refreshCatalogIfNeeded()
{
    // A second lock file, apart from lockFile, which the start-up check still holds when it calls
    // this.
    QSLockFile refreshLock (refreshLockFileName);
    refreshLock.acquire();

    // The difference is in milliseconds, and 0.001 turns it into seconds to match the interval.
    if (!channel->shuttingDown && (double) (nowMs() - lastCatalogFetch) * 0.001 > catalogRefreshIntervalSeconds)
    {
        requestCatalog();
        requestPurchasedProducts();
    }

    // The requests are just queued by now, so this lock covers the decision to ask and not the
    // replies.
    refreshLock.release();
}

// Queues the cover pictures first and the notice behind them, so that listeners redraw with
// pictures loaded instead of once for each one.
void QSOnlineManager::preloadThumbnailsThenNotify()
{
    // Each task holds its product and the address to load, never the manager: a product that a
    // later reply drops stays alive until its task has run, and the worker reads no field that
    // the message thread writes. It also holds the channel, which watches the load's stream: the
    // teardown cancels it and the deadline cuts it.
    for (const auto& product : products)
        taskRunner.addTask ([product, address = product->thumbnailUrl, shared = channel]
                            { product->loadThumbnailImage (address, shared.get()); });

    // The picture tasks bypass queueRequest, which otherwise starts the timer that enforces the
    // deadlines.
    startDeadlineWatch();

    juce::WeakReference<QSOnlineManager> weakThis (this);
    taskRunner.addTask (
        [weakThis]
        {
            // The worker merely passes the weak reference on; it is resolved on the message
            // thread, where the manager cannot be destroyed between the test and the call.
            juce::MessageManager::callAsync (
                [weakThis]
                {
                    if (auto* manager = weakThis.get())
                        if (manager->processorIsAlive())
                            manager->listeners.call ([] (Listener& l) { l.catalogUpdated(); });
                });
        });
}
