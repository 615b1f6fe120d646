#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/*
    One running program per user, and the way a second launch hands its parameters over.

    JUCE's own mechanism does not serve on Linux: its lock is one file in /var/tmp shared by all
    users (a second user cannot open it, and JUCE then counts the lock as taken), and its message
    to the running instance is never sent. This layer keeps both in the user's own
    application-data folder, which it creates or narrows to mode 0700 first:

    - the lock is an advisory lock (flock) on "QuorelSampler.instance.lock", which the kernel
      frees when the process ends, however it ends;
    - the channel is a Unix socket "QuorelSampler.instance.socket" beside it, served by the
      process that holds the lock; when that path is too long for a socket address, the socket
      lies in $XDG_RUNTIME_DIR instead (a per-user 0700 folder), never in the shared /tmp.

    A second launch connects and sends its parameter text as one message of at most
    maximumMessageBytes, then closes; every step waits at most a few seconds. The running instance
    takes messages only from peers of its own user and hands each text to the callback on the
    message thread.
*/
class QSSingleInstance
{
public:
    static constexpr int maximumMessageBytes = 64 * 1024;
    static constexpr int sendTimeoutMs = 3000;

    enum class Role
    {
        /** This process holds the lock and serves the channel. */
        first,
        /** Another process holds the lock; this one should hand over its parameters and end. */
        second,
        /** No private folder or no lock could be had; the program runs on its own. */
        alone
    };

    /** The folder holding the lock and the socket (the application-data folder in the program). */
    explicit QSSingleInstance (const juce::File& folder);
    /** Stops serving, removes the socket and frees the lock. */
    ~QSSingleInstance();

    /** Takes the lock; as the first instance, starts serving and calls the callback with each
        text a later launch sends, on the message thread. [message] */
    Role start (std::function<void (const juce::String&)> onMessage);

    /** As the second instance: sends the text to the first. False when it could not be reached
        in time or the text is too long. [message] */
    bool sendToFirstInstance (const juce::String& text);

    /** The socket path in use (or that a second launch would connect to). [any] */
    juce::String getSocketPath() const { return socketPath; }

    /** Creates the folder (and its parents) or narrows it to 0700; false when it is not a folder
        of this user's own (a link, another owner). [any] */
    static bool makePrivateFolder (const juce::File& folder);

private:
    class Server;

    juce::File folder;
    juce::String socketPath;
    int lockDescriptor = -1;
    std::unique_ptr<Server> server;

    JUCE_DECLARE_NON_COPYABLE (QSSingleInstance)
};
