/*
 * Keeps one running program per user with a file lock and carries a later launch's text to it over
 * a Unix socket. start takes the lock and so settles the role; the first instance then serves the
 * socket path chosen in the constructor on a Server thread. A second one calls
 * sendToFirstInstance, which reaches the same path as long as both processes see the same folder
 * and environment. A message has no length field: the sender's closing of the connection marks its
 * end. The lock alone decides who is first, even when the socket cannot be served.
 */
#include "app/QSSingleInstance.h"

#include "core/QSLogger.h"
#include "core/QSParsing.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr const char* lockFileName = "QuorelSampler.instance.lock";
constexpr const char* socketFileName = "QuorelSampler.instance.socket";
constexpr const char* runtimeSocketFileName = "QuorelSampler-instance.socket";

bool fitsSocketAddress (const juce::String& path)
{
    // Strictly less leaves a byte for the terminating zero: with Linux's 108-byte sun_path, the
    // longest path that fits has 107 bytes.
    return path.isNotEmpty() && path.getNumBytesAsUTF8() < sizeof (sockaddr_un::sun_path);
}

bool isPrivateFolderOfThisUser (const juce::String& path)
{
    struct stat info
    {
    };

    // lstat does not follow a link, so a link to a folder is refused. The mask 077 rejects a mode
    // with any group or other permission: 0700 passes, 0750 does not.
    return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 077) == 0;
}

sockaddr_un makeAddress (const juce::String& path)
{
    // The path must have passed fitsSocketAddress, as the copy has no bound of its own. Zeroing
    // the structure supplies the terminating zero.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.toRawUTF8(), path.getNumBytesAsUTF8());
    return address;
}

/** Milliseconds left until the deadline, at least 0. */
int remainingMs (juce::uint32 deadline)
{
    const auto now = juce::Time::getMillisecondCounter();
    // Compared before subtracting, because the unsigned difference would wrap to a huge value once
    // the deadline has passed.
    return now >= deadline ? 0 : (int) (deadline - now);
}
} // namespace

//==============================================================================
/** Accepts the later launches' connections on a thread of its own; each message is read with a
    deadline and posted to the message thread. */
class QSSingleInstance::Server : public juce::Thread
{
public:
    // Takes over the listening descriptor, which the destructor closes.
    Server (int listening, std::function<void (const juce::String&)> callback) :
        juce::Thread ("Single instance"), socket (listening), onMessage (std::move (callback))
    {
    }

    ~Server() override
    {
        // The thread has to end before its descriptor is closed. Its polls wait at most 100 ms
        // each, so it notices the exit request well within the 2000 ms.
        stopThread (2000);
        ::close (socket);
    }

    void run() override
    {
        while (!threadShouldExit())
        {
            pollfd waiting { socket, POLLIN, 0 };

            // A timeout and an error both go back to the exit check.
            if (::poll (&waiting, 1, 100) <= 0)
                continue;

            const int connection = ::accept4 (socket, nullptr, nullptr, SOCK_CLOEXEC);

            if (connection < 0)
                continue;

            juce::String text;
            // The user check comes first, so nothing is read from another user's process.
            // Connections are handled one at a time; others wait in the listen backlog meanwhile.
            const bool complete = isOwnUser (connection) && readMessage (connection, text);
            ::close (connection);

            if (complete)
            {
                // The posted call holds copies of the callback and the text, so it needs nothing
                // from this Server when it runs.
                auto callback = onMessage;
                juce::MessageManager::callAsync ([callback, text] { callback (text); });
            }
        }
    }

private:
    static bool isOwnUser (int connection)
    {
        ucred peer {};
        socklen_t size = sizeof (peer);
        // The kernel recorded this user id when the connection was made; the peer does not supply
        // it in its message.
        return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
    }

    bool readMessage (int connection, juce::String& text)
    {
        juce::MemoryBlock received;
        // One deadline covers the whole message, so a sender that trickles bytes cannot extend it.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) sendTimeoutMs;
        char buffer[4096];

        for (;;)
        {
            pollfd waiting { connection, POLLIN, 0 };
            const int left = remainingMs (deadline);

            if (left == 0 || threadShouldExit() || ::poll (&waiting, 1, juce::jmin (left, 100)) < 0)
                return false;

            // A poll that timed out leaves revents at 0 and goes round to the deadline check.
            // POLLHUP counts as readable because recv must still collect the remaining bytes and
            // then the end of the stream.
            if ((waiting.revents & (POLLIN | POLLHUP)) == 0)
                continue;

            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);

            if (got < 0)
                return false;

            if (got == 0)
                break;

            received.append (buffer, (size_t) got);

            // Checked after each piece of up to 4096 bytes, so the block never grows past 65536 +
            // 4096 = 69632 bytes. A message of exactly 65536 bytes is accepted.
            if (received.getSize() > (size_t) maximumMessageBytes)
                return false;
        }

        // The other side is any process that can reach the socket: its bytes are checked before
        // they become text.
        if (!isValidUtf8 (received.getData(), received.getSize()))
            return false;

        text = juce::String::fromUTF8 (static_cast<const char*> (received.getData()), (int) received.getSize());
        return true;
    }

    int socket;
    std::function<void (const juce::String&)> onMessage;
};

//==============================================================================
QSSingleInstance::QSSingleInstance (const juce::File& lockFolder) : folder (lockFolder)
{
    socketPath = folder.getChildFile (socketFileName).getFullPathName();

    if (!fitsSocketAddress (socketPath))
    {
        const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

        // A relative value would depend on each launch's working folder, and the two sides could
        // then look in different places.
        if (runtime.startsWithChar ('/') && isPrivateFolderOfThisUser (runtime))
            socketPath = juce::File (runtime).getChildFile (runtimeSocketFileName).getFullPathName();

        // An empty path means there is no channel: start still returns first but serves nothing,
        // and sendToFirstInstance returns false.
        if (!fitsSocketAddress (socketPath))
            socketPath = {};
    }
}

QSSingleInstance::~QSSingleInstance()
{
    // Only the serving process removes the socket file. A second launch holds the same path and
    // would otherwise cut the first one off.
    if (server != nullptr)
    {
        server.reset();
        ::unlink (socketPath.toRawUTF8());
    }

    // The lock goes last: while it is held, no new first instance can have put its own socket at
    // the path just unlinked.
    if (lockDescriptor >= 0)
        ::close (lockDescriptor);
}

bool QSSingleInstance::makePrivateFolder (const juce::File& privateFolder)
{
    const auto path = privateFolder.getFullPathName();
    privateFolder.getParentDirectory().createDirectory();

    // The mode is given at creation, so a new folder is never open to others, even briefly. An
    // existing entry is not an error here; the checks below judge it.
    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat info
    {
    };

    if (::lstat (path.toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode) || info.st_uid != ::getuid())
        return false;

    // A folder with mode 0755 is narrowed by chmod; one already at 0700 is left alone.
    return (info.st_mode & 0777) == 0700 || ::chmod (path.toRawUTF8(), 0700) == 0;
}

QSSingleInstance::Role QSSingleInstance::start (std::function<void (const juce::String&)> onMessage)
{
    auto* log = QSLogger::getInstance();

    if (!makePrivateFolder (folder))
    {
        log->log (400, "The application-data folder " + folder.getFullPathName() + " is not a private folder of this user");
        return Role::alone;
    }

    const auto lockPath = folder.getChildFile (lockFileName).getFullPathName();
    // O_CLOEXEC keeps a started child program from inheriting the descriptor and holding the lock
    // after this process ends. O_NOFOLLOW refuses a link in the file's place.
    lockDescriptor = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (lockDescriptor < 0)
    {
        log->log (400, "Unable to open the instance lock " + lockPath);
        return Role::alone;
    }

    // LOCK_NB makes the call return at once. Only EWOULDBLOCK shows that another process holds the
    // lock; after any other error the program runs alone.
    if (::flock (lockDescriptor, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Role::second : Role::alone;

    if (socketPath.isEmpty())
    {
        log->log (400, "No socket path fits for the instance channel; later launches are not heard");
        return Role::first;
    }

    // Holding the lock, no other process serves this path: a socket left there is a dead one's.
    ::unlink (socketPath.toRawUTF8());

    const int listening = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = makeAddress (socketPath);
    // bind creates the socket file under this mask, so group and others get no access. The mask
    // belongs to the whole process and is put back straight after.
    const auto previousMask = ::umask (077);
    const bool bound = listening >= 0 && ::bind (listening, (const sockaddr*) &address, sizeof (address)) == 0;
    ::umask (previousMask);

    if (!bound || ::listen (listening, 8) != 0)
    {
        log->log (400, "Unable to serve the instance channel at " + socketPath);

        if (listening >= 0)
            ::close (listening);

        // The lock is still held, so a later launch becomes second and its hand-over fails.
        return Role::first;
    }

    // From here the Server owns the listening descriptor.
    server = std::make_unique<Server> (listening, std::move (onMessage));
    server->startThread();
    return Role::first;
}

bool QSSingleInstance::sendToFirstInstance (const juce::String& text)
{
    // The limit counts UTF-8 bytes, not characters, and matches the one readMessage applies.
    if (socketPath.isEmpty() || (int) text.getNumBytesAsUTF8() > maximumMessageBytes)
        return false;

    // Shared by all connection attempts and the sending that follows.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) sendTimeoutMs;
    const auto address = makeAddress (socketPath);

    // The first instance takes its lock a moment before it serves the socket.
    for (;;)
    {
        // Each attempt uses a new socket, since one whose connect failed cannot be relied on for
        // another try.
        const int connection = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (connection < 0)
            return false;

        // Bounds the connect (a full backlog) and each send (a reader that stopped) as well.
        timeval limit { sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000 };
        ::setsockopt (connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));

        if (::connect (connection, (const sockaddr*) &address, sizeof (address)) == 0)
        {
            const auto* bytes = text.toRawUTF8();
            auto remaining = text.getNumBytesAsUTF8();

            while (remaining > 0 && remainingMs (deadline) > 0)
            {
                // MSG_NOSIGNAL turns a closed reader into an error return instead of a SIGPIPE
                // that would end the process. send may take only part of the text, so the loop
                // advances by what was sent.
                const auto sent = ::send (connection, bytes, remaining, MSG_NOSIGNAL);

                if (sent <= 0)
                    break;

                bytes += sent;
                remaining -= (size_t) sent;
            }

            ::close (connection);
            // True means the system took every byte, not that the first instance accepted the
            // message. A send that broke off is not tried again.
            return remaining == 0;
        }

        ::close (connection);

        if (remainingMs (deadline) == 0)
            return false;

        juce::Thread::sleep (50);
    }
}
