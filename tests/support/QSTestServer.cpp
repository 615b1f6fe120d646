/*
 * Runs a Python web server as a child process and talks to it over two pipes, one JSON line out
 * and one line back for each command. The child's first line is its port; until that has arrived,
 * command sends nothing and returns an empty string, which the callers see as failure. Replies are
 * matched to commands by order alone, so calls must come one at a time.
 */
#include "QSTestServer.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qstest
{
TestServer::TestServer()
{
    int input[2] = { -1, -1 };
    int output[2] = { -1, -1 };

    // Close-on-exec keeps these ends out of other child processes: a stray copy of the write end
    // would stop the server from seeing its stdin close. The copies made by adddup2 lack the flag,
    // so the child keeps just its stdin and stdout.
    if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 1);

    const juce::String script = juce::String (QS_SOURCE_DIR) + "/tests/support/qs_test_server.py";
    const char* arguments[] = { "python3", script.toRawUTF8(), nullptr };
    pid_t child = -1;
    const int spawned = ::posix_spawnp (&child, "python3", &actions, nullptr, const_cast<char* const*> (arguments), environ);
    posix_spawn_file_actions_destroy (&actions);

    ::close (input[0]);
    ::close (output[1]);
    // Stored before the spawn result is checked, so the destructor closes both ends even when no
    // child started.
    toServer = input[1];
    fromServer = output[0];

    if (spawned != 0)
        return;

    pid = child;
    // A time-out gives an empty line, which reads as port 0 and so as not running.
    port = readLine (10000).getIntValue();
}

TestServer::~TestServer()
{
    // Must come before the wait, since the end of its stdin is what tells the server to finish.
    if (toServer >= 0)
        ::close (toServer);

    if (pid > 0)
    {
        // Polls up to 500 times, 10 ms apart, so a hung server holds up the test for about 5 s at
        // most.
        for (int waited = 0; waited < 5000; waited += 10)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                // Marks the child as reaped; its number may be reused, so it must not be killed
                // below.
                pid = -1;
                break;
            }
            ::usleep (10000);
        }

        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    // Closed last, so the server can still write while it shuts down.
    if (fromServer >= 0)
        ::close (fromServer);
}

juce::String TestServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

bool TestServer::setAnswer (const juce::String& path, int status, const juce::String& body, double delaySeconds)
{
    auto* answer = new juce::DynamicObject();
    answer->setProperty ("status", status);
    answer->setProperty ("body", body);
    answer->setProperty ("delay", delaySeconds);
    return setAnswer (path, juce::var (answer));
}

bool TestServer::setAnswer (const juce::String& path, const juce::var& answer)
{
    auto* object = new juce::DynamicObject();

    if (auto* given = answer.getDynamicObject())
        for (const auto& property : given->getProperties())
            object->setProperty (property.name, property.value);

    // Set after the copy, so they win over properties of the same name in the given answer, which
    // itself stays unchanged.
    object->setProperty ("op", "set");
    object->setProperty ("path", path);
    return command (juce::var (object)) == "ok";
}

bool TestServer::serveFile (const juce::String& path, const juce::File& file, int status, bool shortBody, double trickleSeconds)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", "file");
    object->setProperty ("path", path);
    object->setProperty ("file", file.getFullPathName());
    object->setProperty ("status", status);
    object->setProperty ("short", shortBody);
    object->setProperty ("trickle", trickleSeconds);
    return command (juce::var (object)) == "ok";
}

juce::var TestServer::getRequests()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", "log");
    return juce::JSON::parse (command (juce::var (object)));
}

bool TestServer::clearRequests()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", "clear");
    return command (juce::var (object)) == "ok";
}

juce::String TestServer::command (const juce::var& object)
{
    if (!isRunning())
        return {};

    // The single-line form escapes line breaks inside strings, so the only newline is the one that
    // ends the command.
    const auto line = juce::JSON::toString (object, true) + "\n";
    const auto* bytes = line.toRawUTF8();
    auto remaining = (ssize_t) line.getNumBytesAsUTF8();

    // A pipe may accept just part of the bytes, so the rest is sent in further rounds.
    while (remaining > 0)
    {
        const auto written = ::write (toServer, bytes, (size_t) remaining);

        if (written <= 0)
            return {};

        bytes += written;
        remaining -= written;
    }

    return readLine (10000);
}

juce::String TestServer::readLine (int timeoutMs)
{
    // One deadline covers the whole line, so output arriving in pieces cannot stretch the wait.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!pending.containsChar ('\n'))
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return {};

        pollfd waiting { fromServer, POLLIN, 0 };

        if (::poll (&waiting, 1, (int) (deadline - now)) <= 0)
            return {};

        char buffer[4096];
        const auto got = ::read (fromServer, buffer, sizeof (buffer));

        // Zero means the server closed its output, usually because it ended.
        if (got <= 0)
            return {};

        pending += juce::String::fromUTF8 (buffer, (int) got);
    }

    // Text after the newline stays for the next call: "ok\n12" returns "ok" and keeps "12".
    const auto line = pending.upToFirstOccurrenceOf ("\n", false, false);
    pending = pending.fromFirstOccurrenceOf ("\n", false, false);
    return line;
}
} // namespace qstest
