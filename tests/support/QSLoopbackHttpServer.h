#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

namespace qstest
{
/*
    A small HTTP/1.1 server on 127.0.0.1 for the store tests: one request per connection, answered
    by the handler on the server's thread and logged for the test to inspect. Every wait is
    bounded, so a client that stalls or a test that fails never hangs the test program.
*/
class LoopbackHttpServer : private juce::Thread
{
public:
    struct Request
    {
        juce::String method, path, query, body;
        juce::StringPairArray headers; // names in lower case
        juce::StringPairArray form; // the decoded form body or query, in order

        juce::String header (const juce::String& name) const { return headers[name.toLowerCase()]; }
    };

    struct Response
    {
        int status = 200;
        juce::String body;
        juce::StringPairArray headers;
        /** Closes the connection without an answer. */
        bool drop = false;
    };

    using Handler = std::function<Response (const Request&)>;

    explicit LoopbackHttpServer (Handler handler);
    ~LoopbackHttpServer() override;

    /** "http://127.0.0.1:PORT". */
    juce::String getAddress() const;

    std::vector<Request> getRequests() const;
    void clearRequests();

private:
    void run() override;
    void serve (juce::StreamingSocket& connection);

    Handler handler;
    juce::StreamingSocket listener;
    mutable std::mutex requestLock;
    std::vector<Request> requests;
};
} // namespace qstest
