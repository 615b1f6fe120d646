#include "core/QSDesktopServices.h"

#include "core/QSLogger.h"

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
};

QSDesktopServices* replacementInstance = nullptr;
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

bool QSDesktopServices::isOpenableUrl (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}
