#include "store/QSStoreTestSupport.h"
#include "support/QSTestEnvironment.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSOnlineManager.h"
#include "store/QSTokenProtection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using qstest::accountEmail;
using qstest::accountPassword;
using qstest::LoggedRequest;
using qstest::TestStore;

/** Records what the manager tells its listeners. */
struct Recorder : QSOnlineManager::Listener
{
    juce::StringArray events;

    void userLoggedIn() override { events.add ("userLoggedIn"); }
    void loginFailed (juce::String message) override { events.add ("loginFailed: " + message); }
    void userLoggedOut() override { events.add ("userLoggedOut"); }
    void serverErrorOccurred (juce::String message) override { events.add ("serverError: " + message); }
};

struct Reply
{
    bool called = false;
    bool ok = false;
    int status = 0;
    juce::String body, errorText;
};

QSOnlineManager::ResponseCallback recordInto (Reply& reply)
{
    return [&reply] (bool ok, int status, juce::String body, juce::String errorText, juce::StringPairArray) {
        reply = { true, ok, status, body, errorText };
    };
}

juce::String settingsFileText (QSAudioProcessor& processor)
{
    processor.getUserSettings()->saveIfNeeded();
    return processor.settingsStore.getSettingsFile().loadFileAsString();
}

class QSOnlineManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (store.started);
        processor = std::make_unique<QSAudioProcessor>();
        useStore (*processor);
        manager().addListener (&recorder);
    }

    void TearDown() override
    {
        manager().removeListener (&recorder);
        processor.reset();
        QSAudioProcessor cleaner;
        cleaner.onlineManager.logout();
    }

    void useStore (QSAudioProcessor& p) { p.getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress()); }

    QSOnlineManager& manager() { return processor->onlineManager; }

    void logIn()
    {
        manager().login (accountEmail, accountPassword);
        ASSERT_TRUE (qstest::pumpUntil ([this] { return store.requestsTo ("/store/api/products/purchased").size() == 1; }));
        qstest::pumpFor (100);
        ASSERT_TRUE (manager().isLoggedIn());
    }

    TestStore store;
    std::unique_ptr<QSAudioProcessor> processor;
    Recorder recorder;
};
} // namespace

TEST_F (QSOnlineManagerTest, LoginSignsInSendsTheFormAndAsksForCatalogAndPurchasesWithTheToken)
{
    logIn();

    EXPECT_EQ (recorder.events.joinIntoString ("|"), juce::StringArray ({ "userLoggedIn" }).joinIntoString ("|"));
    const auto logins = store.requestsTo ("/store/api/auth/login");
    ASSERT_EQ (logins.size(), 1u);
    EXPECT_EQ (logins[0].method, "POST");
    EXPECT_EQ (logins[0].formNames.joinIntoString (","), "email,password");
    EXPECT_EQ (logins[0].formValues.joinIntoString (","), juce::String (accountEmail) + "," + accountPassword);
    EXPECT_TRUE (logins[0].header ("content-type").contains ("application/x-www-form-urlencoded"));
    EXPECT_EQ (logins[0].header ("accept"), "application/json");
    EXPECT_TRUE (logins[0].header ("authorization").isEmpty());

    const auto token = store.issuedTokens()[0];

    for (const auto* path : { "/store/product_catalog.json", "/store/api/products/purchased" })
    {
        const auto requests = store.requestsTo (path);
        ASSERT_EQ (requests.size(), 1u) << path;
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_EQ (requests[0].header ("authorization"), "Bearer " + token);
    }

    EXPECT_TRUE (manager().isPatron());
    EXPECT_EQ (manager().getLoginEmail(), accountEmail);

    // The token is stored sealed: the file holds the three keys, and neither it nor the log
    // holds the token's text.
    const auto text = settingsFileText (*processor);
    EXPECT_TRUE (text.contains (QSOnlineManager::loginEmailKey));
    EXPECT_TRUE (text.contains (QSOnlineManager::loginTokenKey));
    EXPECT_TRUE (text.contains (QSOnlineManager::loginExpiryKey));
    EXPECT_FALSE (text.contains (token));
    EXPECT_FALSE (text.contains ("issued1"));
    EXPECT_FALSE (text.contains (accountPassword));
    EXPECT_FALSE (QSLogger::getInstance()->getLogText().contains ("issued1"));

    const auto stored = processor->getUserSettings()->getValue (QSOnlineManager::loginTokenKey);
    EXPECT_EQ (QSTokenProtection::unprotect (stored), token);
}

struct LoginFailureCase
{
    const char* name;
    int status; // 0: the server does not answer at all
    const char* body;
    const char* expected;
};

class QSLoginFailureTest : public QSOnlineManagerTest, public ::testing::WithParamInterface<LoginFailureCase>
{
};

TEST_P (QSLoginFailureTest, TellsTheListenersWhyAndSignsNobodyIn)
{
    const auto& c = GetParam();

    if (c.status == 0)
        store.answer ("/store/api/auth/login", 200, {}, {}, true);
    else
        store.answer ("/store/api/auth/login", c.status, c.body);

    manager().login (accountEmail, c.status == 401 ? "wrong" : accountPassword);
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !recorder.events.isEmpty(); }));

    EXPECT_EQ (recorder.events.joinIntoString ("|"),
               juce::StringArray ({ juce::String ("loginFailed: ") + c.expected }).joinIntoString ("|"));
    EXPECT_FALSE (manager().isLoggedIn());
    EXPECT_TRUE (store.requestsTo ("/store/product_catalog.json").empty());
}

INSTANTIATE_TEST_SUITE_P (
    Replies, QSLoginFailureTest,
    ::testing::Values (LoginFailureCase { "wrongPassword", 401, "{\"message\": \"bad\"}",
                                          "The username or password you entered does not match our records." },
                       LoginFailureCase { "serverErrorWithoutBody", 500, "",
                                          "An unknown error occurred when trying to reach the Quorel Samples server." },
                       LoginFailureCase { "unauthorizedInAnOkReply", 200, "{\"error\": \"Unauthorized\"}",
                                          "The username or password you have entered is invalid." },
                       LoginFailureCase { "noAccessToken", 200, "{\"expires_in\": 5}",
                                          "The server's response did not contain the expected access token." },
                       LoginFailureCase { "connectionDropped", 0, "", "Unknown error when trying to connect." }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (QSOnlineManagerTest, AServerThatIsDownGivesTheChannelsText)
{
    juce::String unusedAddress;
    {
        qstest::TestServer gone;
        unusedAddress = gone.getAddress();
    }
    processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, unusedAddress);

    manager().login (accountEmail, accountPassword);
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !recorder.events.isEmpty(); }, 20000));
    EXPECT_EQ (recorder.events.joinIntoString ("|"),
               juce::StringArray ({ "loginFailed: Unknown error when trying to connect." }).joinIntoString ("|"));
}

// A second processor on the same settings file stands for another process of the same user.
TEST_F (QSOnlineManagerTest, AnotherProcessRestoresTheLoginAndTheCheckDecidesByTheStoredExpiry)
{
    logIn();
    settingsFileText (*processor);

    struct ExpiryCase
    {
        double secondsLeft;
        bool expectRefresh;
    };

    // A minute to spare above the hour: the second processor starts up between the write and its check.
    for (const auto& c : { ExpiryCase { 3660.0, false }, ExpiryCase { 3599.9, true } })
    {
        SCOPED_TRACE (c.secondsLeft);
        processor->getUserSettings()->setValue (QSOnlineManager::loginExpiryKey,
                                                juce::Time::currentTimeMillis() + (juce::int64) (c.secondsLeft * 1000.0));
        settingsFileText (*processor);

        QSAudioProcessor other;
        Recorder otherEvents;
        other.onlineManager.addListener (&otherEvents);
        store.server.clearRequests();

        other.onlineManager.checkLoginAndRefreshCatalog();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return otherEvents.events.contains ("userLoggedIn"); }));
        qstest::pumpFor (200);

        EXPECT_EQ (store.requestsTo ("/store/api/auth/refresh").size(), c.expectRefresh ? 1u : 0u);
        EXPECT_EQ (other.onlineManager.getLoginEmail(), accountEmail);
        EXPECT_TRUE (other.onlineManager.isLoggedIn());
        // The first check of a process always asks for the catalog.
        EXPECT_EQ (store.requestsTo ("/store/product_catalog.json").size(), 1u);
        other.onlineManager.removeListener (&otherEvents);
    }
}

TEST_F (QSOnlineManagerTest, AnotherProcessSavingItsOwnSettingsKeepsTheNewerTokenOfThisOne)
{
    // Each route by which the other process's settings reach the file: its store's save, and
    // the delayed save that a change of a setting (a window's size) starts.
    for (const bool delayedSave : { false, true })
    {
        SCOPED_TRACE (delayedSave ? "delayed save" : "store's save");
        store.server.clearRequests();
        logIn();
        const auto firstToken =
            QSTokenProtection::unprotect (processor->getUserSettings()->getValue (QSOnlineManager::loginTokenKey));
        ASSERT_TRUE (firstToken.isNotEmpty());

        QSAudioProcessor other;
        ASSERT_EQ (QSTokenProtection::unprotect (other.getUserSettings()->getValue (QSOnlineManager::loginTokenKey)), firstToken);

        // This process renews its token: the check finds less than the hour left.
        processor->getUserSettings()->setValue (QSOnlineManager::loginExpiryKey, juce::Time::currentTimeMillis() + 1000);
        settingsFileText (*processor);
        const auto issuedBefore = store.issuedTokens().size();
        manager().checkLoginAndRefreshCatalog();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return store.issuedTokens().size() > issuedBefore; }));
        const auto renewed = store.issuedTokens()[issuedBefore];
        ASSERT_TRUE (qstest::pumpUntil (
            [&]
            {
                const juce::PropertiesFile onDisk (processor->settingsStore.getSettingsFile(),
                                                   QSSettingsStore::makeStorageOptions());
                return QSTokenProtection::unprotect (onDisk.getValue (QSOnlineManager::loginTokenKey)) == renewed;
            }));

        // The other process, still holding the first token in memory, saves a setting of its own.
        const auto widthKey = juce::String ("windowWidthForTest") + (delayedSave ? "Delayed" : "Now");
        other.getUserSettings()->setValue (widthKey, 777);

        if (!delayedSave)
            other.settingsStore.saveIfNeeded();

        const auto file = processor->settingsStore.getSettingsFile();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return file.loadFileAsString().contains (widthKey); }));
        const juce::PropertiesFile onDisk (file, QSSettingsStore::makeStorageOptions());
        EXPECT_EQ (QSTokenProtection::unprotect (onDisk.getValue (QSOnlineManager::loginTokenKey)), renewed);
        EXPECT_EQ (onDisk.getIntValue (widthKey), 777);
        manager().logout();
    }
}

TEST_F (QSOnlineManagerTest, ARefusedRefreshSignsOutButKeepsTheStoredLogin)
{
    logIn();
    processor->getUserSettings()->setValue (QSOnlineManager::loginExpiryKey, juce::Time::currentTimeMillis() + 1000);
    settingsFileText (*processor);

    // The anonymous catalog request after the refused refresh is answered "not logged in": it
    // showed no token, so that says nothing of the stored login.
    juce::StringPairArray notLoggedIn;
    notLoggedIn.set ("X-User-Logged-In", "false");
    store.answer ("/store/product_catalog.json", 200, "[]", notLoggedIn);

    {
        store.answer ("/store/api/auth/refresh", 403, "{\"message\": \"no\"}");
        QSAudioProcessor other;
        other.onlineManager.checkLoginAndRefreshCatalog();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return store.requestsTo ("/store/product_catalog.json").size() == 2; }));
        EXPECT_FALSE (other.onlineManager.isLoggedIn());

        const auto* settings = other.getUserSettings();
        for (const auto* key :
             { QSOnlineManager::loginEmailKey, QSOnlineManager::loginTokenKey, QSOnlineManager::loginExpiryKey })
            EXPECT_TRUE (settings->containsKey (key)) << key;
    }

    // A blacklisted token: the warning, and no catalog request at all.
    {
        store.forget ("/store/api/auth/refresh");
        store.blacklist (store.issuedTokens()[0]);
        store.server.clearRequests();
        QSAudioProcessor other;
        other.onlineManager.checkLoginAndRefreshCatalog();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return QSLogger::getInstance()->getLogText().contains ("The token has been blacklisted"); }));
        qstest::pumpFor (300);
        EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("Not logged in. Status code: 500"));
        EXPECT_TRUE (store.requestsTo ("/store/product_catalog.json").empty());
        EXPECT_FALSE (getApplicationDataFolder().getChildFile (QSOnlineManager::lockFileName).exists()) << "the lock is released";
    }

    // A request that showed its token and is answered "not logged in" signs out.
    EXPECT_FALSE (recorder.events.contains ("userLoggedOut"));
    store.answer ("/store/product_catalog.json", 200, "[]", notLoggedIn);
    manager().requestCatalog();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return recorder.events.contains ("userLoggedOut"); }));
    EXPECT_FALSE (processor->getUserSettings()->containsKey (QSOnlineManager::loginTokenKey));
}

TEST_F (QSOnlineManagerTest, ARequestRefusedWithAnExpiredTokenIsSentAgainWithTheRefreshedOne)
{
    logIn();
    const auto firstToken = store.issuedTokens()[0];
    store.server.clearRequests();

    // The first token has expired on the server; the refresh hands out the renewed one.
    store.revoke (firstToken);
    store.answer ("/store/api/auth/refresh", 200, TestStore::tokenReply ("eyJhbGciOiJIUzI1NiJ9.renewed.signature"));
    store.grant ("eyJhbGciOiJIUzI1NiJ9.renewed.signature");

    manager().requestPurchasedProducts();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return store.requestsTo ("/store/api/products/purchased").size() == 2; }));
    qstest::pumpFor (100);

    const auto purchases = store.requestsTo ("/store/api/products/purchased");
    EXPECT_EQ (purchases[0].header ("authorization"), "Bearer " + firstToken);
    EXPECT_EQ (purchases[1].header ("authorization"), "Bearer eyJhbGciOiJIUzI1NiJ9.renewed.signature");
    EXPECT_EQ (store.requestsTo ("/store/api/auth/refresh").size(), 1u);
    EXPECT_FALSE (recorder.events.joinIntoString ("|").contains ("serverError")) << recorder.events.joinIntoString ("|");
}

TEST_F (QSOnlineManagerTest, AddressesOffHttpsAndRedirectsToThemAreRefused)
{
    Reply direct;
    manager().makeRequest (juce::URL ("http://example.com/store/x"), false, false, recordInto (direct));
    EXPECT_TRUE (direct.called) << "refused before anything is queued";
    EXPECT_EQ (direct.errorText, "The store address must use https.");

    juce::StringPairArray toPlainHttp;
    toPlainHttp.set ("Location", "http://example.com/catalog");
    store.answer ("/store/product_catalog.json", 302, "", toPlainHttp);
    Reply redirected;
    manager().makeRequest (manager().getApiUrl ("/product_catalog.json"), false, false, recordInto (redirected));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return redirected.called; }));
    EXPECT_FALSE (redirected.ok);
    EXPECT_EQ (redirected.errorText, "The store address must use https.");

    juce::StringPairArray toLoopback;
    toLoopback.set ("Location", "/store/api/products/purchased");
    store.answer ("/store/product_catalog.json", 302, "", toLoopback);
    store.answer ("/store/api/products/purchased", 200, "followed");
    Reply followed;
    manager().makeRequest (manager().getApiUrl ("/product_catalog.json"), false, false, recordInto (followed));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return followed.called; }));
    EXPECT_TRUE (followed.ok);
    EXPECT_EQ (followed.body, "followed");
}

TEST_F (QSOnlineManagerTest, TheTokenFollowsRedirectsOnlyWithinTheStoresOrigin)
{
    logIn();
    const auto bearer = "Bearer " + store.issuedTokens()[0];
    // The same server under another name is another origin.
    const auto elsewhere = store.getAddress().replace ("127.0.0.1", "localhost");

    struct RedirectCase
    {
        juce::String location, landing, expectedAuthorization;
    };

    const std::vector<RedirectCase> cases {
        { "/store/same-origin", "/store/same-origin", bearer },
        { store.getAddress() + "/store/same-origin-absolute", "/store/same-origin-absolute", bearer },
        { elsewhere + "/store/other-origin", "/store/other-origin", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.location);
        juce::StringPairArray location;
        location.set ("Location", c.location);
        store.answer ("/store/moved", 302, "", location);
        store.answer (c.landing, 200, "landed");
        store.server.clearRequests();

        Reply reply;
        manager().makeRequest (manager().getApiUrl ("/moved"), false, true, recordInto (reply));
        ASSERT_TRUE (qstest::pumpUntil ([&] { return reply.called; }));
        EXPECT_EQ (reply.body, "landed");

        EXPECT_EQ (store.requestsTo ("/store/moved").at (0).header ("authorization"), bearer);
        const auto landed = store.requestsTo (c.landing);
        ASSERT_EQ (landed.size(), 1u);
        EXPECT_EQ (landed[0].header ("authorization"), c.expectedAuthorization);
    }
}

TEST_F (QSOnlineManagerTest, ChannelStatusRulesAndNoCallbackAfterShutdown)
{
    struct StatusCase
    {
        int status;
        const char* body;
        bool ok;
        const char* errorText;
    };

    for (const auto& c : { StatusCase { 399, "x", true, "" }, StatusCase { 400, "", false, "" },
                           StatusCase { 404, "{\"error\": \"E\", \"message\": \"M\"}", false, "Server response: M" },
                           StatusCase { 404, "{\"error\": \"E\"}", false, "Server response: E" },
                           StatusCase { 502, "plain text", false, "plain text" } })
    {
        SCOPED_TRACE (c.status);
        store.answer ("/store/probe", c.status, c.body);
        Reply reply;
        manager().makeRequest (manager().getApiUrl ("/probe"), false, false, recordInto (reply));
        ASSERT_TRUE (qstest::pumpUntil ([&] { return reply.called; }));
        EXPECT_EQ (reply.ok, c.ok);
        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.errorText, c.errorText);
    }

    Reply needsToken;
    manager().makeRequest (manager().getApiUrl ("/probe"), false, true, recordInto (needsToken));
    EXPECT_TRUE (needsToken.called);
    EXPECT_EQ (needsToken.status, -1);
    EXPECT_EQ (needsToken.errorText, "This API call requires authentication.");

    Reply late;
    manager().makeRequest (manager().getApiUrl ("/probe"), false, false, recordInto (late));
    manager().prepareForShutdown();
    qstest::pumpFor (500);
    EXPECT_FALSE (late.called);
}

TEST_F (QSOnlineManagerTest, RegistrationSignsInUnderTheNewEmailAndAnnouncesItAfterItsCallback)
{
    store.answer ("/store/api/auth/register", 200, TestStore::tokenReply ("eyJhbGciOiJIUzI1NiJ9.new.signature"));
    store.grant ("eyJhbGciOiJIUzI1NiJ9.new.signature");
    Reply reply;
    bool announcedBeforeCallback = false;

    manager().registerAccount ("new@example.com", "Ada", "Quorel", "pw",
                               [&] (bool ok, int status, juce::String, juce::String errorText, juce::StringPairArray)
                               {
                                   announcedBeforeCallback = recorder.events.contains ("userLoggedIn");
                                   reply = { true, ok, status, {}, errorText };
                               });
    ASSERT_TRUE (qstest::pumpUntil ([&] { return reply.called && !store.requestsTo ("/store/api/products/purchased").empty(); }));

    EXPECT_TRUE (reply.ok);
    EXPECT_FALSE (announcedBeforeCallback);
    EXPECT_EQ (recorder.events.joinIntoString ("|"), juce::StringArray ({ "userLoggedIn" }).joinIntoString ("|"));
    EXPECT_EQ (manager().getLoginEmail(), "new@example.com");
    const auto registration = store.requestsTo ("/store/api/auth/register");
    ASSERT_EQ (registration.size(), 1u);
    EXPECT_EQ (registration[0].formNames.joinIntoString (","), "email,password,first_name,last_name");
    EXPECT_EQ (registration[0].formValues.joinIntoString (","), "new@example.com,pw,Ada,Quorel");

    store.answer ("/store/api/auth/register", 422, "{\"errors\": {\"email\": [\"a\", \"b\"], \"password\": [\"c\"]}}");
    Reply refused;
    manager().registerAccount ("x@example.com", "A", "B", "pw", recordInto (refused));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return refused.called; }));
    EXPECT_EQ (refused.errorText, "a b c ");
}

TEST_F (QSOnlineManagerTest, ListenersRemovedDuringANotificationAreNotCalledAgain)
{
    struct SelfRemover : QSOnlineManager::Listener
    {
        QSOnlineManager* manager = nullptr;
        int calls = 0;
        void userLoggedOut() override
        {
            ++calls;
            manager->removeListener (this);
        }
    } remover;
    Recorder after;
    remover.manager = &manager();
    manager().addListener (&remover);
    manager().addListener (&after);

    manager().logout();
    manager().logout();

    EXPECT_EQ (remover.calls, 1);
    EXPECT_EQ (after.events.joinIntoString ("|"), juce::StringArray ({ "userLoggedOut", "userLoggedOut" }).joinIntoString ("|"));
    manager().removeListener (&after);
}

TEST_F (QSOnlineManagerTest, DeviceTokensCarryTheHoursKey)
{
    manager().registerDeviceToken ({});
    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("registerDeviceToken() called with blank token."));

    processor->deviceTokenRefreshed ("device-1");
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !store.requestsTo ("/store/api/push-notifications/save-token").empty(); }));
    qstest::pumpFor (100);
    const auto saved = store.requestsTo ("/store/api/push-notifications/save-token");
    EXPECT_EQ (saved[0].form["token"], "device-1");
    EXPECT_FALSE (QSLogger::getInstance()->getLogText().contains ("Unable to send device token"));
}

// A zone half an hour off UTC: an hour taken from UTC instead of local time gives another key.
TEST (QSRequestKeyTest, IsTheDigestOfTheLocalHoursStart)
{
    const auto* previous = std::getenv ("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv ("TZ", "Asia/Kolkata", 1);
    tzset();

    const auto at = [] (int h, int m, int s) { return juce::Time (2026, 0, 5, h, m, s, 0, true); };
    EXPECT_EQ (QSOnlineManager::getRequestKey (at (10, 37, 12)), "93f39a2d7af7afbcd6087adb137cfa49");
    EXPECT_EQ (QSOnlineManager::getRequestKey (at (10, 59, 59)), "93f39a2d7af7afbcd6087adb137cfa49");
    EXPECT_EQ (QSOnlineManager::getRequestKey (at (11, 0, 0)), "78aaee45be5544a9a62d4ee714d5f32d");

    if (previous != nullptr)
        setenv ("TZ", saved.c_str(), 1);
    else
        unsetenv ("TZ");
    tzset();
}

TEST (QSTokenProtectionTest, SealsWithAPrivateKeyAndAcceptsPlainTokens)
{
    const juce::String token ("eyJhbGciOiJIUzI1NiJ9.payload.signature");
    const auto first = QSTokenProtection::protect (token);
    const auto second = QSTokenProtection::protect (token);

    EXPECT_FALSE (first.contains ("payload"));
    EXPECT_NE (first, second) << "each seal takes a fresh nonce";
    EXPECT_EQ (QSTokenProtection::unprotect (first), token);
    EXPECT_EQ (QSTokenProtection::unprotect (token), token) << "a plain token is taken as it stands";

    // A damaged seal opens to nothing rather than to a wrong token.
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, first));
    auto block = bytes.getMemoryBlock();
    static_cast<char*> (block.getData())[20] ^= 1;
    EXPECT_TRUE (QSTokenProtection::unprotect (juce::Base64::toBase64 (block.getData(), block.getSize())).isEmpty());

    struct stat info
    {
    };
    const auto folder = getApplicationDataFolder();
    ASSERT_EQ (::stat (QSTokenProtection::getKeyFile (folder).getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}
