#pragma once

#include <juce_core/juce_core.h>

namespace qstest
{
/*
    The tests' own web server (qs_test_server.py) as a child process on 127.0.0.1, driven through
    its stdin and stdout. Its stdin is a pipe only this object writes to, so the server ends when
    the test process ends, however it ends. Every wait is bounded.
*/
class TestServer
{
public:
    /** Starts the server and waits (at most 10 s) for its port; isRunning tells whether it came. */
    TestServer();
    /** Closes the server's stdin and waits for it to end. */
    ~TestServer();

    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }
    /** "http://127.0.0.1:<port>" */
    juce::String getAddress() const;

    /** What the path answers from now on. */
    bool setAnswer (const juce::String& path, int status, const juce::String& body, double delaySeconds = 0.0);
    /** A raw answer object (status, body, headers, delay, drop, short), as the server reads it. */
    bool setAnswer (const juce::String& path, const juce::var& answer);
    /** Serves the file's bytes with the status; a short body announces twice its length, and a
        trickle sends 64 KiB pieces that many seconds apart. */
    bool serveFile (const juce::String& path, const juce::File& file, int status = 200, bool shortBody = false,
                    double trickleSeconds = 0.0);

    /** The requests so far: method, path, query (pairs in order), headers, form. */
    juce::var getRequests();
    bool clearRequests();

    /** Sends one command object (see qs_test_server.py) and returns the server's answer line. */
    juce::String command (const juce::var& object);

private:
    juce::String readLine (int timeoutMs);

    int pid = -1;
    int toServer = -1;
    int fromServer = -1;
    int port = 0;
    juce::String pending;

    JUCE_DECLARE_NON_COPYABLE (TestServer)
};
} // namespace qstest
