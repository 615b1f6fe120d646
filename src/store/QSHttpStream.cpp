/*
 * Performs one HTTP request through libcurl's multi interface, on the thread of the caller.
 * connect() sets the request up and drives step() until the final headers are in; read() then
 * hands out body bytes and drives step() again whenever none are waiting. Within step(), curl
 * calls receiveHeader and receiveBody, which fill the response fields and the pending buffer.
 * cancel() may come from another thread and ends the waiting early. An object serves a single
 * request: a second connect() returns false.
 */
#include "QSHttpStream.h"

#include <curl/curl.h>

#include <cstring>
#include <string>

namespace
{
/** The longest a wait for the network lasts before curl looks at its own timers again; cancel()
    wakes it sooner. */
constexpr int longestWaitMs = 1000;

bool initialiseCurl()
{
    // Thread-safe once: a function-local static, and curl's own initialisation is idempotent.
    static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

/** The parameters as a form body (name=value&...), escaped as a form is. */
std::string formBody (const juce::URL& url)
{
    juce::String body;
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();

    // Names and values are escaped one by one before they are joined, so that an & or = inside a
    // value is not read as a separator.
    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            body << '&';

        body << juce::URL::addEscapeChars (names[i], true) << '=' << juce::URL::addEscapeChars (values[i], true);
    }

    body << url.getPostData();
    return body.toStdString();
}
} // namespace

// Owns the curl handles and the memory they point to. curl does not copy the post body or the
// header list, so both must live as long as the easy handle.
struct QSHttpStream::Transfer
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::string address, postBody;
    bool usePost = false;
    bool added = false;

    // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
    // the header list is freed last because the easy handle refers to it.
    ~Transfer()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        curl_slist_free_all (headerList);
    }
};

QSHttpStream::QSHttpStream (const juce::URL& url, bool usePost) : transfer (std::make_unique<Transfer>())
{
    transfer->usePost = usePost;
    // For a POST the parameters are left out of the address and go into the body; otherwise they
    // stay in the address. If curl cannot be initialised, the handles stay null and connect()
    // returns false.
    transfer->address = url.toString (!usePost).toStdString();

    if (usePost)
        transfer->postBody = formBody (url);

    if (initialiseCurl())
    {
        transfer->easy = curl_easy_init();
        transfer->multi = curl_multi_init();
    }
}

QSHttpStream::~QSHttpStream() = default;

QSHttpStream& QSHttpStream::withExtraHeaders (const juce::String& headers)
{
    extraHeaders << headers << "\n";
    return *this;
}

// Zero or a negative value sets no timeout here and leaves curl's defaults in force.
QSHttpStream& QSHttpStream::withConnectionTimeout (int milliseconds)
{
    timeoutMs = juce::jmax (0, milliseconds);
    return *this;
}

// Returns true for a reply of any final status, 404 included, once its headers are complete; false
// means no usable reply or a cancelled request.
bool QSHttpStream::connect()
{
    if (started || cancelled || transfer->easy == nullptr || transfer->multi == nullptr)
        return false;

    started = true;
    auto* easy = transfer->easy;

    for (const auto& line : juce::StringArray::fromLines (extraHeaders))
        if (line.trim().isNotEmpty())
            transfer->headerList = curl_slist_append (transfer->headerList, line.trim().toRawUTF8());

    // The chain stops at the first option that fails. NOSIGNAL keeps curl from using signals for
    // timeouts, which is unsuitable in a threaded program. With redirects not followed, a 3xx
    // reply reaches the caller as it is.
    bool set = curl_easy_setopt (easy, CURLOPT_URL, transfer->address.c_str()) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &QSHttpStream::receiveHeader) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &QSHttpStream::receiveBody) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
               && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, transfer->headerList) == CURLE_OK;

    if (set && timeoutMs > 0)
    {
        // A reply that trickles slower than 100 bytes a second for as long is as good as silent.
        const auto seconds = (long) ((timeoutMs + 999) / 1000);
        // The low-speed time is in whole seconds, so the timeout is rounded up: 1500 ms gives 2,
        // and 1 ms gives 1 rather than 0, which would switch the check off.
        set = curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) timeoutMs) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
    }

    if (set && transfer->usePost)
        set = curl_easy_setopt (easy, CURLOPT_POST, 1L) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) transfer->postBody.size()) == CURLE_OK
              && curl_easy_setopt (easy, CURLOPT_POSTFIELDS, transfer->postBody.c_str()) == CURLE_OK;

    if (!set || curl_multi_add_handle (transfer->multi, easy) != CURLM_OK)
    {
        // Marking the transfer finished makes later step() calls return at once, so a read() after
        // this failure returns 0 instead of waiting.
        finished = failed = true;
        return false;
    }

    transfer->added = true;

    // Body bytes may arrive in the same step as the headers; they wait in pending for read().
    while (!headersComplete && step (longestWaitMs))
    {
    }

    // A reply may end with its headers (no body); it was still a reply.
    if (!headersComplete || cancelled)
        return false;

    curl_off_t length = -1;

    if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        totalLength = (juce::int64) length;

    return true;
}

// Blocks until some bytes are there and returns those, up to maximum, without trying to fill the
// buffer. 0 stands alike for the end, a failure, a cancel or nothing asked for. With 10 bytes
// pending and a maximum of 4, three calls return 4, 4 and 2.
int QSHttpStream::read (void* buffer, int maximum)
{
    if (maximum <= 0 || !started)
        return 0;

    for (;;)
    {
        if (cancelled)
            return 0;

        const auto available = pending.getSize() - pendingStart;

        if (available > 0)
        {
            const auto count = juce::jmin (available, (size_t) maximum);
            std::memcpy (buffer, static_cast<const char*> (pending.getData()) + pendingStart, count);
            pendingStart += count;

            if (pendingStart == pending.getSize())
            {
                pending.reset();
                pendingStart = 0;
            }

            return (int) count;
        }

        // The step that ends the transfer may also have delivered its last bytes, so the loop goes
        // round once more to hand them out before 0 is returned.
        if (!step (longestWaitMs))
            if (pending.getSize() == pendingStart)
                return 0;
    }
}

void QSHttpStream::cancel()
{
    // The flag is set before the wake-up, so that the woken thread finds it and does not go back
    // to waiting.
    cancelled = true;

    // Wakes the thread that waits in curl_multi_poll; safe from any thread while the handle lives.
    if (transfer->multi != nullptr)
        curl_multi_wakeup (transfer->multi);
}

// Waits for network activity, then lets curl do what it can. The result says whether the transfer
// can go on, not whether data arrived.
bool QSHttpStream::step (int waitMs)
{
    if (finished || cancelled)
        return false;

    if (curl_multi_poll (transfer->multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
    {
        finished = failed = true;
        return false;
    }

    // A cancel during the wait ends here, before curl runs the callbacks again.
    if (cancelled)
        return false;

    int running = 0;

    if (curl_multi_perform (transfer->multi, &running) != CURLM_OK)
    {
        finished = failed = true;
        return false;
    }

    int left = 0;

    while (const auto* message = curl_multi_info_read (transfer->multi, &left))
    {
        if (message->msg == CURLMSG_DONE)
        {
            finished = true;
            failed = message->data.result != CURLE_OK;
        }
    }

    if (running == 0)
        finished = true;

    return !finished && !cancelled;
}

size_t QSHttpStream::receiveHeader (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<QSHttpStream*> (self);
    const auto bytes = size * count;

    // Returning less than was given ends the transfer.
    if (stream.cancelled || stream.headerBytes + bytes > (size_t) maximumHeaderBytes)
        return 0;

    // The count is not reset by a new status line, so the limit covers the headers of interim and
    // final replies together.
    stream.headerBytes += bytes;
    const auto line = juce::String::fromUTF8 (data, (int) bytes).trimEnd();

    if (line.startsWith ("HTTP/"))
    {
        // Each status line (an interim 1xx reply's too) begins a new set of headers.
        stream.responseHeaders.clear();
        stream.headersComplete = false;
        // From "HTTP/1.1 200 OK" the text after the first space is "200 OK", which reads as 200.
        stream.statusCode = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    }
    else if (line.isEmpty())
    {
        // An interim reply is followed by the real one.
        if (stream.statusCode >= 200)
            stream.headersComplete = true;
    }
    else if (line.containsChar (':'))
    {
        // Splitting at the first colon keeps later ones in the value, as in an address with a
        // port. A repeated header is joined with a comma: "a" then "b" gives "a,b".
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf (":", false, false).trim();
        const auto previous = stream.responseHeaders[name];
        stream.responseHeaders.set (name, previous.isEmpty() ? value : previous + "," + value);
    }

    return bytes;
}

// Takes the whole block, since accepting less makes curl abort the transfer; that is how a cancel
// stops it here.
size_t QSHttpStream::receiveBody (char* data, size_t size, size_t count, void* self)
{
    auto& stream = *static_cast<QSHttpStream*> (self);
    const auto bytes = size * count;

    if (stream.cancelled)
        return 0;

    stream.pending.append (data, bytes);
    return bytes;
}
