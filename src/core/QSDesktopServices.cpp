#include "core/QSDesktopServices.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <vector>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace
{
/** The owner of the requests made now (see ScopedRequestOwner). Message thread only. */
const void*& currentRequestOwner()
{
    static const void* owner = nullptr;
    return owner;
}

/** An address as the log may show it: without its query, which can carry a login token. */
juce::String describeForLog (const juce::URL& url)
{
    return url.toString (false).upToFirstOccurrenceOf ("?", false, false);
}

/** How long after its start an xdg-open that ends with an error is taken to have found no
    browser or file manager. One that waited for a browser it started and ends later (the browser
    was closed or crashed) did open the page. */
constexpr double answerWindowMs = 20000.0;

/** How long a launch is watched before it is left to end by itself. */
constexpr double watchLimitMs = 60000.0;

/** The xdg-open launches still running, watched on the message thread: each is reaped once it
    ends, so that no finished launcher stays behind as a zombie, and one that ended with an error
    is reported. A timer rather than a waiting thread, so nothing outlives the message loop to
    post into it while the program ends. */
class PendingLaunches : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~PendingLaunches() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void add (std::unique_ptr<juce::ChildProcess> process, const juce::String& subject, QSDesktopServices::Failure failure,
              const void* owner)
    {
        launches.push_back ({ std::move (process), subject, failure, owner, juce::Time::getMillisecondCounterHiRes() });

        if (!isTimerRunning())
            startTimer (100);
    }

    JUCE_DECLARE_SINGLETON (PendingLaunches, false)

private:
    struct Launch
    {
        std::unique_ptr<juce::ChildProcess> process;
        juce::String subject;
        QSDesktopServices::Failure failure;
        const void* owner;
        double startedAt;
    };

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        for (auto it = launches.begin(); it != launches.end();)
        {
            const auto age = now - it->startedAt;

            // isRunning reaps the launcher once it has ended, without waiting.
            if (it->process->isRunning())
            {
                it = age > watchLimitMs ? launches.erase (it) : it + 1;
                continue;
            }

            if (it->process->getExitCode() != 0 && age < answerWindowMs)
                QSDesktopServices::reportFailure (it->failure, it->subject, it->owner);

            it = launches.erase (it);
        }

        if (launches.empty())
            stopTimer();
    }

    std::vector<Launch> launches;
};

JUCE_IMPLEMENT_SINGLETON (PendingLaunches)

/** Starts xdg-open on one argument, handed to the watched launches. The subject names the
    argument in the log and to the user; a start that fails, or an xdg-open that ends with an
    error, is reported as the failure. [message] */
bool startDesktopOpener (const juce::String& argument, const juce::String& subject, QSDesktopServices::Failure failure)
{
    auto process = std::make_unique<juce::ChildProcess>();

    // JUCE's child exits with 255 when xdg-open is not installed at all, as with any error code.
    if (!process->start (juce::StringArray { "xdg-open", argument }, 0))
    {
        QSDesktopServices::reportFailure (failure, subject);
        return false;
    }

    PendingLaunches::getInstance()->add (std::move (process), subject, failure, currentRequestOwner());
    return true;
}

class PlatformDesktopServices : public QSDesktopServices
{
public:
    bool openUrl (const juce::URL& url) override
    {
        if (!isOpenableUrl (url))
        {
            if (auto* logger = QSLogger::getInstance())
                logger->log (QSLogger::levelError, "Refused to open the address " + describeForLog (url));
            reportFailure (Failure::refused, describeForLog (url));
            return false;
        }

        return startDesktopOpener (url.toString (true), describeForLog (url), Failure::noBrowser);
    }

    bool reveal (const juce::File& file) override { return showFolder (file.getParentDirectory()); }

    bool openFolder (const juce::File& folder) override { return showFolder (folder); }

    bool openLocalFile (const juce::File& page) override
    {
        if (!isOpenableLocalFile (page))
        {
            if (auto* logger = QSLogger::getInstance())
                logger->log (QSLogger::levelError, "Refused to open the file " + page.getFullPathName());
            reportFailure (Failure::refused, page.getFullPathName());
            return false;
        }

        return startDesktopOpener (page.getFullPathName(), page.getFullPathName(), Failure::noBrowser);
    }

private:
    static bool showFolder (const juce::File& folder)
    {
        if (!folder.isDirectory())
        {
            reportFailure (Failure::missingFolder, folder.getFullPathName());
            return false;
        }

        return startDesktopOpener (folder.getFullPathName(), folder.getFullPathName(), Failure::noFileManager);
    }
};

QSDesktopServices* replacementInstance = nullptr;

struct ListeningFor
{
    QSDesktopServices::FailureListener* listener;
    const void* owner;
};

/** The failure listeners, oldest first. Message thread only. */
std::vector<ListeningFor>& failureListeners()
{
    static std::vector<ListeningFor> listeners;
    return listeners;
}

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

    void add (const juce::File& file, int lifetimeMs)
    {
        pages.push_back ({ file, juce::Time::getMillisecondCounterHiRes() + lifetimeMs });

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

void QSDesktopServices::addFailureListener (FailureListener* listener, const void* owner)
{
    auto& listeners = failureListeners();
    const auto found = std::find_if (listeners.begin(), listeners.end(),
                                     [listener] (const ListeningFor& entry) { return entry.listener == listener; });

    if (found != listeners.end())
        found->owner = owner;
    else
        listeners.push_back ({ listener, owner });
}

void QSDesktopServices::removeFailureListener (FailureListener* listener)
{
    auto& listeners = failureListeners();
    listeners.erase (std::remove_if (listeners.begin(), listeners.end(),
                                     [listener] (const ListeningFor& entry) { return entry.listener == listener; }),
                     listeners.end());
}

QSDesktopServices::ScopedRequestOwner::ScopedRequestOwner (const void* owner) : previous (currentRequestOwner())
{
    currentRequestOwner() = owner;
}

QSDesktopServices::ScopedRequestOwner::~ScopedRequestOwner()
{
    currentRequestOwner() = previous;
}

juce::String QSDesktopServices::describeFailure (Failure failure, const juce::String& subject)
{
    switch (failure)
    {
        case Failure::noBrowser:
            return "No web browser opened this page:\n" + subject;
        case Failure::noFileManager:
            return "No file manager opened this folder:\n" + subject;
        case Failure::missingFolder:
            return "This folder could not be found:\n" + subject;
        case Failure::refused:
            break;
    }

    return "This cannot be opened from here:\n" + subject;
}

void QSDesktopServices::reportFailure (Failure failure, const juce::String& subject)
{
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    reportFailure (failure, subject, onMessageThread ? currentRequestOwner() : nullptr);
}

void QSDesktopServices::reportFailure (Failure failure, const juce::String& subject, const void* owner)
{
    const auto message = describeFailure (failure, subject);

    // Later even on the message thread: the failed call may come from inside a menu's or a
    // dialog's own callback, where a new dialog must not open yet.
    juce::MessageManager::callAsync (
        [message, owner]
        {
            if (auto* logger = QSLogger::getInstance())
                logger->log (QSLogger::levelError, message.replaceCharacter ('\n', ' '));

            // The owner's own listeners first; the others when none of those showed it. A
            // listener may go while another shows the message: the list is read again each time.
            auto& listeners = failureListeners();

            for (const bool owners : { true, false })
                for (auto i = listeners.size(); i > 0; --i)
                    if (i <= listeners.size())
                    {
                        const auto entry = listeners[i - 1];
                        const bool ownersListener = owner != nullptr && entry.owner == owner;

                        if (ownersListener == owners && entry.listener->desktopOpenFailed (message))
                            return;
                    }
        });
}

bool QSDesktopServices::openUrlThroughPrivatePage (const juce::URL& url, int lifetimeMs)
{
    if (!isOpenableUrl (url))
    {
        if (auto* logger = QSLogger::getInstance())
            logger->log (QSLogger::levelError, "Refused to open the address " + describeForLog (url));
        reportFailure (Failure::refused, describeForLog (url));
        return false;
    }

    const auto page = writeForwardingPage (url);

    if (page == juce::File())
    {
        if (auto* logger = QSLogger::getInstance())
            logger->log (QSLogger::levelError, "Unable to write the page that opens " + describeForLog (url));
        reportFailure (Failure::noBrowser, describeForLog (url));
        return false;
    }

    PrivatePages::getInstance()->add (page, lifetimeMs);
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
