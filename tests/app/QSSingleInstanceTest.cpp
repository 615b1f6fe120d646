#include "app/QSSingleInstance.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/*
    The per-user lock and channel. Two objects in one process take the lock as two processes
    would (flock belongs to the open file), so the first serves and the second hands over; the
    program itself is launched twice by the end-to-end test.
*/
namespace
{
int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

TEST (SingleInstance, TheSecondHandsItsTextToTheFirstOverAPrivateFolder)
{
    const auto folder = qstest::makeScratchFolder ("instance").getChildFile ("app-data");

    juce::StringArray received;
    QSSingleInstance first (folder);
    ASSERT_EQ (first.start ([&] (const juce::String& text) { received.add (text); }), QSSingleInstance::Role::first);
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_TRUE (first.getSocketPath().startsWith (folder.getFullPathName()));
    EXPECT_EQ (modeOf (juce::File (first.getSocketPath())) & 077, 0);

    for (const juce::String text : { "\"/home/user/Grand Piano.qspreset\"", "", "Ünïcode.qspreset" })
    {
        QSSingleInstance second (folder);
        ASSERT_EQ (second.start ([] (const juce::String&) { FAIL() << "the second serves nothing"; }),
                   QSSingleInstance::Role::second);
        EXPECT_TRUE (second.sendToFirstInstance (text));
    }

    ASSERT_TRUE (qstest::pumpUntil ([&] { return received.size() == 3; }));
    EXPECT_EQ (received, (juce::StringArray { "\"/home/user/Grand Piano.qspreset\"", "", "Ünïcode.qspreset" }));

    // A text past the bound is refused by the sender; the first hears nothing of it.
    QSSingleInstance tooLong (folder);
    ASSERT_EQ (tooLong.start ({}), QSSingleInstance::Role::second);
    EXPECT_FALSE (tooLong.sendToFirstInstance (juce::String::repeatedString ("x", QSSingleInstance::maximumMessageBytes + 1)));
    qstest::pumpFor (200);
    EXPECT_EQ (received.size(), 3);
}

/** Sends bytes to the socket as any process of the user could, not through the class. */
bool sendRawBytes (const juce::String& socketPath, const std::string& bytes)
{
    const int connection = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketPath.toRawUTF8(), sizeof (address.sun_path) - 1);
    const bool sent = connection >= 0 && ::connect (connection, (const sockaddr*) &address, sizeof (address)) == 0
                      && ::send (connection, bytes.data(), bytes.size(), 0) == (ssize_t) bytes.size();
    if (connection >= 0)
        ::close (connection);
    return sent;
}

TEST (SingleInstance, AMessageThatIsNoUtf8IsDropped)
{
    const auto folder = qstest::makeScratchFolder ("instance-bytes").getChildFile ("app-data");

    juce::StringArray received;
    QSSingleInstance first (folder);
    ASSERT_EQ (first.start ([&] (const juce::String& text) { received.add (text); }), QSSingleInstance::Role::first);

    // Lead bytes without their followers, then a message that is whole: only the second arrives.
    ASSERT_TRUE (sendRawBytes (first.getSocketPath(), "\"/tmp/" + std::string (16, '\xf0') + "\""));
    ASSERT_TRUE (sendRawBytes (first.getSocketPath(), "\"/tmp/caf\xc3\xa9.qspreset\""));

    ASSERT_TRUE (qstest::pumpUntil ([&] { return received.size() >= 1; }));
    EXPECT_EQ (received, (juce::StringArray { juce::String::fromUTF8 ("\"/tmp/caf\xc3\xa9.qspreset\"") }));
}

TEST (SingleInstance, TheLockGoesWithItsHolderAndAStaleSocketIsReplaced)
{
    const auto folder = qstest::makeScratchFolder ("instance-again");

    {
        QSSingleInstance first (folder);
        ASSERT_EQ (first.start ({}), QSSingleInstance::Role::first);
    }

    // A socket file left by a process that died is no obstacle to the next first instance.
    folder.getChildFile ("QuorelSampler.instance.socket").replaceWithText ("left over");

    juce::StringArray received;
    QSSingleInstance next (folder);
    ASSERT_EQ (next.start ([&] (const juce::String& text) { received.add (text); }), QSSingleInstance::Role::first);

    QSSingleInstance second (folder);
    ASSERT_EQ (second.start ({}), QSSingleInstance::Role::second);
    EXPECT_TRUE (second.sendToFirstInstance ("a.qspreset"));
    EXPECT_TRUE (qstest::pumpUntil ([&] { return received.size() == 1; }));
}

TEST (SingleInstance, AnOpenFolderIsNarrowedAndALinkIsRefused)
{
    const auto scratch = qstest::makeScratchFolder ("instance-modes");
    const auto open = scratch.getChildFile ("open");
    ASSERT_TRUE (open.createDirectory());
    ::chmod (open.getFullPathName().toRawUTF8(), 0777);
    EXPECT_TRUE (QSSingleInstance::makePrivateFolder (open));
    EXPECT_EQ (modeOf (open), 0700);

    const auto link = scratch.getChildFile ("link");
    ASSERT_TRUE (open.createSymbolicLink (link, true));
    EXPECT_FALSE (QSSingleInstance::makePrivateFolder (link));
    EXPECT_EQ (QSSingleInstance (link).start ({}), QSSingleInstance::Role::alone);
}

TEST (SingleInstance, ASocketPathTooLongForTheAddressMovesToTheRuntimeFolder)
{
    auto deep = qstest::makeScratchFolder ("instance-deep");
    while (deep.getFullPathName().length() < 120)
        deep = deep.getChildFile ("a-rather-long-folder-name");

    const auto runtime = qstest::makeScratchFolder ("runtime");
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    {
        juce::StringArray received;
        QSSingleInstance first (deep);
        ASSERT_EQ (first.start ([&] (const juce::String& text) { received.add (text); }), QSSingleInstance::Role::first);
        EXPECT_TRUE (first.getSocketPath().startsWith (runtime.getFullPathName()));

        QSSingleInstance second (deep);
        ASSERT_EQ (second.start ({}), QSSingleInstance::Role::second);
        EXPECT_TRUE (second.sendToFirstInstance ("b.qspreset"));
        EXPECT_TRUE (qstest::pumpUntil ([&] { return received.size() == 1; }));
    }

    // A runtime folder others may enter is not used: the channel is then missing, not shared.
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE (QSSingleInstance (deep).getSocketPath().isEmpty());

    if (previous.isEmpty())
        ::unsetenv ("XDG_RUNTIME_DIR");
    else
        ::setenv ("XDG_RUNTIME_DIR", previous.toRawUTF8(), 1);
}
} // namespace
