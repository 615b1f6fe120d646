#include "core/QSDesktopServices.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

#include <juce_events/juce_events.h>

#include <vector>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
/** An address as the log may show it: without its query, which can carry a login token. */
juce::String describeForLog (const juce::URL& url)
{
    return url.toString (false).upToFirstOccurrenceOf ("?", false, false);
}

/** Starts xdg-open on one argument and reaps it on a thread of its own, so that no finished
    launcher stays behind as a zombie. The description names the argument in the log. */
bool startDesktopOpener (const juce::String& argument, const juce::String& description)
{
    auto process = std::make_shared<juce::ChildProcess>();

    if (!process->start (juce::StringArray { "xdg-open", argument }, 0))
    {
        QSLogger::getInstance()->log (400, "Unable to start xdg-open for " + description);
        return false;
    }

    juce::Thread::launch ([process] { process->waitForProcessToFinish (60000); });
    return true;
}

class PlatformDesktopServices : public QSDesktopServices
{
public:
    bool openUrl (const juce::URL& url) override
    {
        if (!isOpenableUrl (url))
        {
            QSLogger::getInstance()->log (400, "Refused to open the address " + describeForLog (url));
            return false;
        }

        return startDesktopOpener (url.toString (true), describeForLog (url));
    }

    bool reveal (const juce::File& file) override
    {
        const auto folder = file.getParentDirectory();

        if (!folder.isDirectory())
            return false;

        return startDesktopOpener (folder.getFullPathName(), folder.getFullPathName());
    }

    bool openFolder (const juce::File& folder) override
    {
        if (!folder.isDirectory())
            return false;

        return startDesktopOpener (folder.getFullPathName(), folder.getFullPathName());
    }

    bool openLocalFile (const juce::File& page) override
    {
        if (!isOpenableLocalFile (page))
        {
            QSLogger::getInstance()->log (400, "Refused to open the file " + page.getFullPathName());
            return false;
        }

        return startDesktopOpener (page.getFullPathName(), page.getFullPathName());
    }
};

QSDesktopServices* replacementInstance = nullptr;

/** The forwarding pages written so far: each is removed once its time is up, and those still
    there when the program ends go with it. */
class PrivatePages : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~PrivatePages() override
    {
        stopTimer();

        for (const auto& page : pages)
            page.file.deleteFile();

        clearSingletonInstance();
    }

    void add (const juce::File& file)
    {
        pages.push_back ({ file, juce::Time::getMillisecondCounterHiRes() + QSDesktopServices::privatePageLifetimeMs });

        if (!isTimerRunning())
            startTimer (1000);
    }

    JUCE_DECLARE_SINGLETON (PrivatePages, false)

private:
    struct Page
    {
        juce::File file;
        double removeAt;
    };

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        for (auto it = pages.begin(); it != pages.end();)
        {
            if (now < it->removeAt)
            {
                ++it;
                continue;
            }

            it->file.deleteFile();
            it = pages.erase (it);
        }

        if (pages.empty())
            stopTimer();
    }

    std::vector<Page> pages;
};

JUCE_IMPLEMENT_SINGLETON (PrivatePages)

juce::String escapeForHtml (const juce::String& text)
{
    return text.replace ("&", "&amp;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;");
}

/** Writes a page that sends the browser on to the address, readable by this user alone: the
    file is created with mode 0600 before a byte of the address goes into it. */
juce::File writeForwardingPage (const juce::URL& url)
{
    const auto folder = getTemporaryFolder();

    if (folder == juce::File())
        return {};

    const auto page = folder.getNonexistentChildFile ("account-page", ".html", false);
    const auto address = escapeForHtml (url.toString (true));
    const auto text = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
                      "<meta http-equiv=\"refresh\" content=\"0; url="
                      + address + "\"><title>Quorel Sampler</title></head>\n<body><p><a href=\"" + address
                      + "\">Continue to the page</a></p></body></html>\n";

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const int fd = ::open (page.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return {};

    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    size_t written = 0;

    while (written < size)
    {
        const auto n = ::write (fd, bytes + written, size - written);

        if (n <= 0)
            break;

        written += (size_t) n;
    }

    ::close (fd);

    if (written != size)
    {
        page.deleteFile();
        return {};
    }
#else
    if (!page.replaceWithText (text))
        return {};
#endif

    return page;
}
} // namespace

QSDesktopServices& QSDesktopServices::get()
{
    static PlatformDesktopServices platform;
    return replacementInstance != nullptr ? *replacementInstance : platform;
}

void QSDesktopServices::setInstance (QSDesktopServices* replacement)
{
    replacementInstance = replacement;
}

bool QSDesktopServices::openUrlThroughPrivatePage (const juce::URL& url)
{
    if (!isOpenableUrl (url))
    {
        QSLogger::getInstance()->log (400, "Refused to open the address " + describeForLog (url));
        return false;
    }

    const auto page = writeForwardingPage (url);

    if (page == juce::File())
    {
        QSLogger::getInstance()->log (400, "Unable to write the page that opens " + describeForLog (url));
        return false;
    }

    PrivatePages::getInstance()->add (page);
    return openLocalFile (page);
}

bool QSDesktopServices::isOpenableLocalFile (const juce::File& page)
{
    if (!page.existsAsFile() || page.isSymbolicLink() || !page.hasFileExtension ("html"))
        return false;

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info
    {
    };

    if (::lstat (page.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode) || (info.st_mode & 0111) != 0)
        return false;
#endif

    return true;
}

bool QSDesktopServices::isOpenableUrl (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}
