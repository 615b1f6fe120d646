#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** One HTTP request and its reply, read as a stream by the thread that made it.

    It drives libcurl's multi interface itself and waits for the network in curl_multi_poll, which
    cancel() wakes from any other thread: a cancelled request returns within moments, wherever it
    was waiting. (juce::WebInputStream waits in select() for up to a second at a time, and its
    cancel cannot reach into that wait, so a teardown behind it stalls for that second.)

    Redirects are never followed here: callers follow them by hand, deciding where a request may
    go and what it may take there. Only http and https are spoken. */
class QSHttpStream
{
public:
    /** A GET of the address with its parameters or, with usePost, a POST of its parameters as a
        form. Nothing is sent before connect(). [worker] */
    QSHttpStream (const juce::URL& url, bool usePost);
    ~QSHttpStream();

    /** Header lines ("Name: value", one a line) sent with the request. [worker, before connect] */
    QSHttpStream& withExtraHeaders (const juce::String& headers);

    /** How long connecting may take and how long the reply may stay (nearly) silent before the
        request fails; 0 for no limit. [worker, before connect] */
    QSHttpStream& withConnectionTimeout (int milliseconds);

    /** Sends the request and waits for the reply's status and headers; false when no reply came
        (refused, timed out, cancelled). [worker] */
    bool connect();

    /** The reply's HTTP status; 0 before one came. [worker] */
    int getStatusCode() const noexcept { return statusCode; }

    /** The reply's headers, repeated names joined with commas. [worker] */
    juce::StringPairArray getResponseHeaders() const { return responseHeaders; }

    /** The body's length as the reply declared it; -1 when it declared none. [worker] */
    juce::int64 getTotalLength() const noexcept { return totalLength; }

    /** Up to maximum bytes of the body into the buffer; 0 at its end, when the transfer failed or
        when it was cancelled. [worker] */
    int read (void* buffer, int maximum);

    /** Ends the transfer: a wait in connect() or read() returns at once and both then give
        nothing. Call it only while the stream exists (the caller guards that). [any] */
    void cancel();

    /** The most header bytes a reply may send before it is given up. */
    static constexpr int maximumHeaderBytes = 256 * 1024;

private:
    struct Transfer;

    /** One round of the transfer: waits at most waitMs for the network, then lets curl work.
        False once the transfer has ended (done, failed or cancelled). [worker] */
    bool step (int waitMs);

    static size_t receiveHeader (char* data, size_t size, size_t count, void* self);
    static size_t receiveBody (char* data, size_t size, size_t count, void* self);

    std::unique_ptr<Transfer> transfer;
    std::atomic<bool> cancelled { false };
    bool started = false, finished = false, headersComplete = false, failed = false;
    int statusCode = 0;
    juce::int64 totalLength = -1;
    int timeoutMs = 0;
    juce::String extraHeaders;
    juce::StringPairArray responseHeaders;
    size_t headerBytes = 0;
    juce::MemoryBlock pending;
    size_t pendingStart = 0;

    JUCE_DECLARE_NON_COPYABLE (QSHttpStream)
};
