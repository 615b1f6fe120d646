#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

/*
    The platform's desktop back end with a stand-in xdg-open first on the PATH: the stand-in
    writes the arguments it was started with, one a line, so the test sees exactly what the
    desktop would have been handed, and whether a shell ever read a file name.
*/
namespace
{
class PlatformDesktopTest : public ::testing::Test
{
protected:
    PlatformDesktopTest()
    {
        bin.createDirectory();
        writeOpener (0);

        savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
        QSDesktopServices::addFailureListener (&told);
    }

    ~PlatformDesktopTest() override
    {
        QSDesktopServices::removeFailureListener (&told);
        setenv ("PATH", savedPath.toRawUTF8(), 1);
    }

    /** The stand-in records its arguments and ends with that code, as xdg-open ends with 3 or 4
        when no program takes the page or folder. */
    void writeOpener (int exitCode)
    {
        auto opener = bin.getChildFile ("xdg-open");
        opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName()
                                    + "'; done\nexit " + juce::String (exitCode) + "\n",
                                false, false, "\n");
        opener.setExecutePermission (true);
    }

    /** Keeps every failure the desktop tells, as the editor would show it. */
    struct ToldFailures : QSDesktopServices::FailureListener
    {
        bool desktopOpenFailed (const juce::String& message) override
        {
            messages.add (message);
            return true;
        }

        juce::StringArray messages;
    };

    ToldFailures told;

    /** The arguments the stand-in received, once it has written them. */
    juce::StringArray handedOver (int expectedLines)
    {
        qstest::pumpUntil (
            [&] { return juce::StringArray::fromLines (record.loadFileAsString().trimEnd()).size() >= expectedLines; }, 5000);
        return juce::StringArray::fromLines (record.loadFileAsString().trimEnd());
    }

    juce::File scratch = qstest::makeScratchFolder ("desktop");
    juce::File bin = scratch.getChildFile ("bin");
    juce::File record = scratch.getChildFile ("handed-over.txt");
    juce::String savedPath;
};

TEST_F (PlatformDesktopTest, AFolderWithShellCharactersIsOneArgumentAndNothingRuns)
{
    auto& desktop = QSDesktopServices::get();
    const auto marker = scratch.getChildFile ("ran");
    const auto folder =
        scratch.getChildFile ("Kit \"$(touch " + marker.getFullPathName() + ")\" `touch " + marker.getFullPathName() + "`");
    ASSERT_TRUE (folder.createDirectory());

    EXPECT_TRUE (desktop.openFolder (folder));
    EXPECT_EQ (handedOver (1), juce::StringArray { folder.getFullPathName() });
    EXPECT_FALSE (marker.exists()) << "no shell read the name";
}

TEST_F (PlatformDesktopTest, FilesAreNeverHandedOverOnlyTheirFolders)
{
    auto& desktop = QSDesktopServices::get();
    const auto folder = scratch.getChildFile ("Library");
    ASSERT_TRUE (folder.createDirectory());
    const auto marker = scratch.getChildFile ("ran");
    auto program = folder.getChildFile ("run-me.sh");
    program.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n", false, false, "\n");
    program.setExecutePermission (true);

    EXPECT_FALSE (desktop.openFolder (program)) << "a file is not a folder";
    EXPECT_FALSE (desktop.openFolder (folder.getChildFile ("missing")));
    EXPECT_FALSE (desktop.openUrl (juce::URL (program)));
    EXPECT_TRUE (desktop.reveal (program));
    EXPECT_EQ (handedOver (1).size(), 1);
    EXPECT_TRUE (desktop.openUrl (juce::URL ("https://tenvorick.example/a b?q=$(x)")));

    const auto lines = handedOver (2);
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString (" | ");
    EXPECT_EQ (lines[0], folder.getFullPathName());
    EXPECT_TRUE (lines[1].startsWith ("https://tenvorick.example/")) << lines[1];
    EXPECT_FALSE (marker.exists());
}
TEST_F (PlatformDesktopTest, ARefusedAddressIsLoggedWithoutItsQueryWhichMayCarryAToken)
{
    auto& desktop = QSDesktopServices::get();
    const juce::String token ("eyJhbGciOiJIUzI1NiJ9.secret-claims.signature");

    EXPECT_FALSE (desktop.openUrl (juce::URL ("ftp://tenvorick.example/?rest_route=/autologin&JWT=" + token)));

    const auto log = QSLogger::getInstance()->getLogText();
    EXPECT_TRUE (log.contains ("Refused to open the address ftp://tenvorick.example/")) << log;
    EXPECT_FALSE (log.contains ("secret-claims")) << log;
    EXPECT_TRUE (handedOver (0).isEmpty());
}

TEST_F (PlatformDesktopTest, AnAddressWithATokenReachesTheBrowserThroughAPrivatePageNeverAsAnArgument)
{
    auto& desktop = QSDesktopServices::get();
    const juce::String token ("eyJhbGciOiJIUzI1NiJ9.secret-claims.signature");
    const juce::URL address ("https://tenvorick.example/?rest_route=/autologin&redirectUrl={{site_url}}/my-account/&JWT="
                             + token);

    ASSERT_TRUE (desktop.openUrlThroughPrivatePage (address));
    const auto lines = handedOver (1);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_FALSE (lines[0].contains ("secret-claims")) << lines[0];

    const juce::File page (lines[0]);
    EXPECT_EQ (page.getParentDirectory(), getTemporaryFolder());
    EXPECT_TRUE (page.loadFileAsString().contains ("JWT=" + token));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (page.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Only a plain page is handed over: no program, no folder, nothing but ".html".
    auto program = scratch.getChildFile ("run-me.html");
    program.replaceWithText ("<p>x</p>");
    program.setExecutePermission (true);
    const auto text = scratch.getChildFile ("notes.txt");
    text.replaceWithText ("x");
    EXPECT_FALSE (desktop.openLocalFile (program));
    EXPECT_FALSE (desktop.openLocalFile (text));
    EXPECT_FALSE (desktop.openLocalFile (scratch));
    EXPECT_FALSE (desktop.openUrlThroughPrivatePage (juce::URL ("ftp://tenvorick.example/?JWT=" + token)));
    EXPECT_EQ (handedOver (1).size(), 1);
    EXPECT_FALSE (QSLogger::getInstance()->getLogText().contains ("secret-claims"));
}

/*
    What the user is told when a launch fails, by the platform's own back end: a stand-in that
    ends with xdg-open's codes for "no program took it", no xdg-open at all, and a folder that is
    gone. Each case first hands the same over to a stand-in that takes it, which tells nothing.
*/
TEST_F (PlatformDesktopTest, ALaunchThatNothingAnswersIsToldWithWhatDidNotOpen)
{
    struct Case
    {
        const char* name;
        int exitCode; // -1: no xdg-open anywhere on the PATH
        bool page;
        const char* expectedStart;
    };

    const Case cases[] {
        { "no file manager", 3, false, "No file manager opened this folder:\n" },
        { "no browser", 4, true, "No web browser opened this page:\n" },
        { "no xdg-open", -1, false, "No file manager opened this folder:\n" },
    };

    auto& desktop = QSDesktopServices::get();
    const auto folder = scratch.getChildFile ("Library");
    ASSERT_TRUE (folder.createDirectory());
    const juce::URL page ("https://tenvorick.example/account?JWT=secret-claims");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        told.messages.clear();
        record.deleteFile();
        writeOpener (0);
        setenv ("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);

        EXPECT_TRUE (c.page ? desktop.openUrl (page) : desktop.openFolder (folder));
        ASSERT_EQ (handedOver (1).size(), 1);

        if (c.exitCode >= 0)
        {
            writeOpener (c.exitCode);
        }
        else
        {
            bin.getChildFile ("xdg-open").deleteFile();
            setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        }

        // The launch itself starts: only xdg-open's ending says that nothing took it. Reports of
        // what earlier tests refused may still arrive: only those about this subject count.
        const juce::String subject (c.page ? "https://tenvorick.example/account" : folder.getFullPathName());
        const auto about = [&]
        {
            juce::StringArray found;
            for (const auto& m : told.messages)
                if (m.endsWith ("\n" + subject))
                    found.add (m);
            return found;
        };
        EXPECT_TRUE (c.page ? desktop.openUrl (page) : desktop.openFolder (folder));
        ASSERT_TRUE (qstest::pumpUntil ([&] { return !about().isEmpty(); }, 10000));
        ASSERT_EQ (about().size(), 1) << about().joinIntoString (" | ");

        const auto message = about()[0];
        EXPECT_TRUE (message.startsWith (c.expectedStart)) << message;
        EXPECT_FALSE (message.contains ("secret-claims"));
        EXPECT_FALSE (QSLogger::getInstance()->getLogText().contains ("secret-claims"));
    }

    // Nothing to launch: a folder that is gone and a file given as a folder are told at once.
    told.messages.clear();
    const auto gone = "This folder could not be found:\n" + folder.getChildFile ("Gone").getFullPathName();
    EXPECT_FALSE (desktop.openFolder (folder.getChildFile ("Gone")));
    EXPECT_FALSE (desktop.reveal (folder.getChildFile ("Gone/Kit.qspreset")));
    const auto goneTold = [&] { return (int) std::count (told.messages.begin(), told.messages.end(), gone); };
    ASSERT_TRUE (qstest::pumpUntil ([&] { return goneTold() == 2; }, 10000)) << told.messages.joinIntoString (" | ");
}

/*
    Two owners (two instruments' editors) listening, the second added last: an xdg-open that ends
    with an error after the request's scope has closed is told to the listener of the owner the
    request was made for, never to the newer one; a request made for nobody goes newest first.
*/
TEST_F (PlatformDesktopTest, ALateFailureIsToldToTheListenerOfTheOwnerItWasMadeFor)
{
    const int firstOwner = 1, secondOwner = 2;
    ToldFailures first, second;
    QSDesktopServices::addFailureListener (&first, &firstOwner);
    QSDesktopServices::addFailureListener (&second, &secondOwner);

    const auto folder = scratch.getChildFile ("Library");
    ASSERT_TRUE (folder.createDirectory());
    writeOpener (3);

    const auto about = [&] (const ToldFailures& listener)
    {
        return (int) std::count (listener.messages.begin(), listener.messages.end(),
                                 "No file manager opened this folder:\n" + folder.getFullPathName());
    };

    const struct
    {
        const char* name;
        const void* owner;
        ToldFailures* expected;
    } cases[] = {
        { "for the first owner", &firstOwner, &first },
        { "for the second owner", &secondOwner, &second },
        { "for nobody", nullptr, &second },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (auto* listener : { &first, &second, &told })
            listener->messages.clear();

        {
            const QSDesktopServices::ScopedRequestOwner requestedFor (c.owner);
            ASSERT_TRUE (QSDesktopServices::get().openFolder (folder));
        }

        ASSERT_TRUE (qstest::pumpUntil ([&] { return about (*c.expected) == 1; }, 10000));

        for (auto* listener : { &first, &second, &told })
        {
            if (listener != c.expected)
            {
                EXPECT_EQ (about (*listener), 0) << listener->messages.joinIntoString (" | ");
            }
        }
    }

    QSDesktopServices::removeFailureListener (&second);
    QSDesktopServices::removeFailureListener (&first);
}

TEST_F (PlatformDesktopTest, APrivatePageIsRemovedWhenItsTimeIsUpOrWhenTheProgramEndsIfThatIsFirst)
{
    auto& desktop = QSDesktopServices::get();
    const juce::URL address ("https://tenvorick.example/?rest_route=/autologin&JWT=eyJhbGciOiJIUzI1NiJ9.secret-claims.signature");
    const auto folder = getTemporaryFolder();
    const auto pagesNow = [&] { return folder.findChildFiles (juce::File::findFiles, false, "account-page*.html"); };
    const auto before = pagesNow();

    // A page given a second stands for the minute a real one is kept; the other keeps the minute.
    ASSERT_TRUE (desktop.openUrlThroughPrivatePage (address, 1000));
    auto written = pagesNow();
    ASSERT_EQ (written.size(), before.size() + 1);
    written.removeValuesIn (before);
    const auto shortLived = written[0];

    ASSERT_TRUE (desktop.openUrlThroughPrivatePage (address));
    written = pagesNow();
    written.removeValuesIn (before);
    written.removeAllInstancesOf (shortLived);
    ASSERT_EQ (written.size(), 1);
    const auto kept = written[0];

    EXPECT_TRUE (qstest::pumpUntil ([&] { return !shortLived.exists(); }, 10000)) << "removed once its time was up";
    EXPECT_TRUE (kept.existsAsFile()) << "a page is kept for its own time, not the first one's";
    EXPECT_EQ (handedOver (2).size(), 2);

    // What the program does as it ends, the standalone's quit and a host's unloading alike.
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_FALSE (kept.exists()) << "removed when the program ends, before its minute";
}
} // namespace
