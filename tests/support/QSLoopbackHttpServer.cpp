/*
 * Answers HTTP requests on the loopback interface from a single background thread. The thread's
 * loop accepts a connection, and serve reads the request, parses it, asks the handler, logs it and
 * writes the reply before the next connection is taken. The log is the state shared with the
 * test's thread, so a mutex guards it.
 */
#include "QSLoopbackHttpServer.h"

namespace qstest
{
namespace
{
// Limits the wait for the next bytes, not for the whole request.
constexpr int readTimeoutMs = 2000;
// Checked before each read, so the last chunk may overshoot it by up to 4095 bytes.
constexpr int maximumRequestBytes = 1 << 20;

juce::StringPairArray decodeForm (const juce::String& text)
{
    juce::StringPairArray form;

    // Splitting comes before decoding, so an escaped & stays inside its value. "a+b%2Bc" becomes
    // "a b+c", a name without = gets an empty value, and a repeated name keeps its last one.
    for (const auto& pair : juce::StringArray::fromTokens (text, "&", ""))
        if (pair.isNotEmpty())
            form.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false).replace ("+", " ")),
                      juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false).replace ("+", " ")));

    return form;
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer (Handler h) : juce::Thread ("Loopback HTTP server"), handler (std::move (h))
{
    // Port 0 lets the system pick a free one. Binding before the thread starts means getAddress
    // works once the constructor returns.
    listener.createListener (0, "127.0.0.1");
    startThread();
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // The thread uses the members, so it has to end before they are destroyed. A read waiting on a
    // silent client gives up after 2000 ms, inside the 5000 ms allowed here.
    signalThreadShouldExit();
    listener.close();
    stopThread (5000);
}

juce::String LoopbackHttpServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (listener.getBoundPort());
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    const std::scoped_lock lock (requestLock);
    return requests;
}

void LoopbackHttpServer::clearRequests()
{
    const std::scoped_lock lock (requestLock);
    requests.clear();
}

void LoopbackHttpServer::run()
{
    while (!threadShouldExit())
    {
        // The short wait brings the loop back to the exit check about ten times a second.
        if (listener.waitUntilReady (true, 100) != 1)
            continue;

        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

        if (connection != nullptr)
            serve (*connection);
    }
}

void LoopbackHttpServer::serve (juce::StreamingSocket& connection)
{
    juce::MemoryBlock received;
    int headerEnd = -1;
    int contentLength = 0;
    char buffer[4096];

    // Reads until the header and then the body of Content-Length bytes are in, within bounds.
    for (int rounds = 0; rounds < 1000 && (int) received.getSize() < maximumRequestBytes; ++rounds)
    {
        // Tested before waiting, or a complete request would sit until the timeout. With headerEnd
        // 120 and a 30-byte body, reading stops at 150 bytes.
        if (headerEnd >= 0 && (int) received.getSize() >= headerEnd + contentLength)
            break;

        if (connection.waitUntilReady (true, readTimeoutMs) != 1)
            return;

        // Passing false returns whatever has arrived instead of blocking until the buffer is full.
        const int n = connection.read (buffer, (int) sizeof (buffer), false);

        if (n <= 0)
            return;

        received.append (buffer, (size_t) n);

        if (headerEnd < 0)
        {
            const auto text = received.toString();
            const auto end = text.indexOf ("\r\n\r\n");

            if (end >= 0)
            {
                // Skips the four characters of the blank line. This character index also serves as
                // a byte offset, which holds for an ASCII header.
                headerEnd = end + 4;

                for (const auto& line : juce::StringArray::fromLines (text.substring (0, end)))
                    if (line.startsWithIgnoreCase ("content-length:"))
                        contentLength = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            }
        }
    }

    if (headerEnd < 0)
        return;

    const auto text = received.toString();
    auto lines = juce::StringArray::fromLines (text.substring (0, headerEnd - 4));
    Request request;
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    request.method = requestLine[0];
    request.path = requestLine[1].upToFirstOccurrenceOf ("?", false, false);
    request.query = requestLine[1].fromFirstOccurrenceOf ("?", false, false);

    for (int i = 1; i < lines.size(); ++i)
        request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                             lines[i].fromFirstOccurrenceOf (":", false, false).trim());

    request.body = juce::String::fromUTF8 (static_cast<const char*> (received.getData()) + headerEnd,
                                           juce::jmax (0, (int) received.getSize() - headerEnd));
    request.form = decodeForm (request.method == "POST" ? request.body : request.query);

    // Called without the lock, so a handler may itself call getRequests; it sees the earlier
    // requests only.
    const auto response = handler (request);

    {
        // Logged before the reply is written, so a client that has its answer finds its request in
        // the log; dropped ones are logged too.
        const std::scoped_lock lock (requestLock);
        requests.push_back (request);
    }

    if (response.drop)
        return;

    // Content-Length counts bytes, not characters: "é" counts as 2.
    const auto bodyUtf8 = response.body.toStdString();
    juce::String head;
    head << "HTTP/1.1 " << response.status << " Status\r\n"
         << "Content-Length: " << (int) bodyUtf8.size() << "\r\nConnection: close\r\n";

    for (const auto& key : response.headers.getAllKeys())
        head << key << ": " << response.headers[key] << "\r\n";

    head << "\r\n";
    const auto all = head.toStdString() + bodyUtf8;
    connection.write (all.data(), (int) all.size());
}
} // namespace qstest
