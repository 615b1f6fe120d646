/*
 * Drives a test server that plays the online store and reads back what clients asked of it.
 * Constructing a TestStore switches the store service on, and started tells whether that worked,
 * so a test checks it first. Canned answers go out through setAnswer and the token operations
 * through command, both as JSON objects. The server's log comes back as JSON too, and requestsTo
 * turns it into LoggedRequest records for one path.
 */
#pragma once

#include "support/QSTestServer.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <vector>

namespace qstest
{
// The constructor registers this pair as the account, so a test that logs in successfully has to
// send the same two values.
inline constexpr const char* accountEmail = "player@example.com";
inline constexpr const char* accountPassword = "correct horse";

/** One request as the test server logged it; header names in lower case. */
struct LoggedRequest
{
    juce::String method, path;
    juce::StringPairArray headers;
    // The two lists run in parallel and keep repeated names in order, while form holds one value
    // per name. For k=1 then k=2, formValues is 1, 2 but form gives 2.
    juce::StringArray formNames, formValues;
    juce::StringPairArray form;

    juce::String header (const juce::String& name) const { return headers[name.toLowerCase()]; }
};

/*
    The test server with its store service on: one account, the tokens it issues, refresh,
    blacklisting, save-token with "k" and the "X-User-Logged-In" header. A test may set the
    answer of one path, which then wins over the service.
*/
class TestStore
{
public:
    TestStore()
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("op", "store");
        object->setProperty ("email", accountEmail);
        object->setProperty ("password", accountPassword);
        object->setProperty ("expires_in", 7200);
        // The command goes out only when the server runs; any reply other than "ok" leaves started
        // false.
        started = server.isRunning() && server.command (juce::var (object)) == "ok";
    }

    qstest::TestServer server;
    bool started = false;

    juce::String getAddress() const { return server.getAddress(); }

    /** What the path answers from now on; a delay holds each answer back that many seconds, as a
        slow network would. */
    void answer (const juce::String& path, int status, const juce::String& body, const juce::StringPairArray& headers = {},
                 bool drop = false, double delaySeconds = 0.0)
    {
        // Both objects are reference counted: the juce::var built around each takes ownership, so
        // nothing is deleted here.
        auto* object = new juce::DynamicObject();
        auto* headerObject = new juce::DynamicObject();

        for (const auto& key : headers.getAllKeys())
            headerObject->setProperty (key, headers[key]);

        object->setProperty ("status", status);
        object->setProperty ("body", body);
        object->setProperty ("headers", juce::var (headerObject));
        object->setProperty ("drop", drop);
        object->setProperty ("delay", delaySeconds);
        EXPECT_TRUE (server.setAnswer (path, juce::var (object)));
    }

    // A reply other than "ok" marks the test as failed but lets it run on, as EXPECT_EQ does not
    // abort.
    void forget (const juce::String& path) { EXPECT_EQ (tokenCommand ("unset", "path", path), "ok"); }
    void grant (const juce::String& token) { EXPECT_EQ (tokenCommand ("grant", "token", token), "ok"); }
    void revoke (const juce::String& token) { EXPECT_EQ (tokenCommand ("revoke", "token", token), "ok"); }
    void blacklist (const juce::String& token) { EXPECT_EQ (tokenCommand ("blacklist", "token", token), "ok"); }

    juce::StringArray issuedTokens()
    {
        juce::StringArray tokens;

        // Must stay a named local, since list points into it. A reply that is no JSON array yields
        // an empty list.
        const auto parsed = juce::JSON::parse (tokenCommand ("tokens", {}, {}));

        if (const auto* list = parsed.getArray())
            for (const auto& t : *list)
                tokens.add (t.toString());

        return tokens;
    }

    std::vector<LoggedRequest> requestsTo (const juce::String& path)
    {
        std::vector<LoggedRequest> found;
        const auto log = server.getRequests();

        if (const auto* all = log.getArray())
            for (const auto& r : *all)
            {
                if (r["path"].toString() != path)
                    continue;

                LoggedRequest request;
                request.method = r["method"].toString();
                request.path = path;

                if (auto* headers = r["headers"].getDynamicObject())
                    for (const auto& h : headers->getProperties())
                        request.headers.set (h.name.toString().toLowerCase(), h.value.toString());

                // Each pair is a two-element array of name and value. When the entry is absent,
                // getArray gives null and the request is still recorded, with empty form fields.
                const auto pairs = request.method == "POST" ? r["form"] : r["query"];

                if (const auto* list = pairs.getArray())
                    for (const auto& pair : *list)
                    {
                        request.formNames.add (pair[0].toString());
                        request.formValues.add (pair[1].toString());
                        request.form.set (pair[0].toString(), pair[1].toString());
                    }

                found.push_back (request);
            }

        return found;
    }

    static juce::String tokenReply (const juce::String& token)
    {
        // The token is pasted in unescaped, so it must hold no quotes or backslashes.
        return "{\"access_token\": \"" + token + "\", \"expires_in\": 7200}";
    }

private:
    juce::String tokenCommand (const juce::String& op, const juce::String& name, const juce::String& value)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("op", op);

        // An Identifier must not be empty, so an operation without an argument, such as "tokens",
        // passes an empty name and sends op alone.
        if (name.isNotEmpty())
            object->setProperty (juce::Identifier (name), value);

        return server.command (juce::var (object));
    }
};
} // namespace qstest
