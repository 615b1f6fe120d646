#include "QSFuzzSession.h"

#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSOnlineManager.h"
#include "store/QSVersionChecker.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

// Feeds arbitrary bytes as the store's reply to one request, sent by a server of this process on
// the loopback and read by the store client as it reads the real store: its first byte names the
// request (0 the catalog, 1 the purchases, 2 a sign-in, after which the catalog and the purchases
// are asked for and get the same reply, 3 the versions document), the rest is the reply's body.

namespace
{
// A reply is read in milliseconds; one still unhandled after this has hung.
constexpr double replyTimeoutMs = 5000.0;

/** Answers every request with 200 and the body it holds, one connection at a time. */
class LoopbackServer : private juce::Thread
{
public:
    LoopbackServer() : juce::Thread ("fuzz store server")
    {
        if (!socket.createListener (0, "127.0.0.1"))
            QSFuzzSession::fail ("the loopback server could not listen");

        startThread();
    }

    juce::String getAddress() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }

    void setBody (const uint8_t* data, size_t size)
    {
        const std::lock_guard<std::mutex> lock (bodyLock);
        body.assign (reinterpret_cast<const char*> (data), size);
    }

private:
    void run() override
    {
        while (!threadShouldExit())
            if (std::unique_ptr<juce::StreamingSocket> client { socket.waitForNextConnection() })
                answer (*client);
    }

    void answer (juce::StreamingSocket& client)
    {
        // The request's head, then as much of its body as it announces (a sign-in's form).
        std::string request;
        char block[4096];

        while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
        {
            if (client.waitUntilReady (true, 2000) != 1)
                return;

            const auto count = client.read (block, (int) sizeof (block), false);

            if (count <= 0)
                return;

            request.append (block, (size_t) count);
        }

        const auto headEnd = request.find ("\r\n\r\n");
        const auto head = juce::String (request.substr (0, headEnd)).toLowerCase();
        const auto lengthAt = head.indexOf ("content-length:");
        const auto announced = lengthAt < 0 ? 0 : head.substring (lengthAt + 15).getIntValue();
        auto received = (int) (request.size() - (headEnd + 4));

        while (received < announced && client.waitUntilReady (true, 2000) == 1)
        {
            const auto count = client.read (block, (int) sizeof (block), false);

            if (count <= 0)
                break;

            received += count;
        }

        std::string reply;

        {
            const std::lock_guard<std::mutex> lock (bodyLock);
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (body.size())
                    + "\r\nConnection: close\r\n\r\n" + body;
        }

        for (size_t sent = 0; sent < reply.size();)
        {
            if (client.waitUntilReady (false, 2000) != 1)
                return;

            const auto count = client.write (reply.data() + sent, (int) (reply.size() - sent));

            if (count <= 0)
                return;

            sent += (size_t) count;
        }
    }

    juce::StreamingSocket socket;
    std::mutex bodyLock;
    std::string body;
};

/** Counts what the store client tells; every call comes on the message thread. */
struct Recorder : QSOnlineManager::Listener
{
    void userLoggedIn() override { ++signIns; }
    void loginFailed (juce::String) override { ++signInFailures; }
    void catalogUpdated() override { ++answers; }
    void serverErrorOccurred (juce::String) override { ++answers; }

    int signIns = 0, signInFailures = 0, answers = 0;
};

struct StoreSession
{
    LoopbackServer server;
    Recorder recorder;
};

StoreSession* store = nullptr;

/** Runs the message loop until the condition holds; aborts when it never does. */
template <typename Condition>
void waitFor (Condition condition, const char* what)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + replyTimeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            QSFuzzSession::fail (what);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Nothing leaves the machine: an address a reply names elsewhere (a cover picture, say) goes
    // to a proxy on a closed loopback port and fails at once, while the loopback server is
    // reached directly.
    for (const auto* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        setenv (name, "http://127.0.0.1:9", 1);

    setenv ("NO_PROXY", "127.0.0.1,localhost", 1);
    setenv ("no_proxy", "127.0.0.1,localhost", 1);

    auto& session = QSFuzzSession::get();
    store = new StoreSession();
    session.getProcessor().getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store->server.getAddress());
    session.getProcessor().onlineManager.addListener (&store->recorder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& online = QSFuzzSession::get().getProcessor().onlineManager;
    auto& recorder = store->recorder;
    store->server.setBody (data + 1, size - 1);
    const auto answersBefore = recorder.answers;

    switch (data[0] % 4)
    {
        case 0:
            online.requestCatalog();
            waitFor ([&] { return recorder.answers > answersBefore; }, "the catalog reply was never handled");
            break;

        case 1:
            online.requestPurchasedProducts();
            waitFor ([&] { return recorder.answers > answersBefore; }, "the purchases reply was never handled");
            break;

        case 2:
        {
            const auto signInsBefore = recorder.signIns, failuresBefore = recorder.signInFailures;
            online.login ("player@example.com", "correct horse");
            waitFor ([&] { return recorder.signIns > signInsBefore || recorder.signInFailures > failuresBefore; },
                     "the sign-in reply was never handled");

            if (recorder.signIns > signInsBefore)
            {
                // A sign-in asks for the catalog and the purchases, which get the same reply.
                waitFor ([&] { return recorder.answers >= answersBefore + 2; }, "the replies after a sign-in were never handled");
                online.logout();
            }

            break;
        }

        default:
        {
            QSVersionChecker::Query query;
            query.siteAddress = store->server.getAddress();
            query.pluginFormat = "Standalone";
            query.hostDescription = "fuzz";
            QSVersionChecker::checkForNewVersion (query);
            break;
        }
    }

    return 0;
}
