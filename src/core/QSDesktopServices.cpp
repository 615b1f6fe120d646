#include "core/QSDesktopServices.h"

#include "core/QSLogger.h"

namespace
{
/** Starts xdg-open on one argument and reaps it on a thread of its own, so that no finished
    launcher stays behind as a zombie. */
bool startDesktopOpener (const juce::String& argument)
{
    auto process = std::make_shared<juce::ChildProcess>();

    if (!process->start (juce::StringArray { "xdg-open", argument }, 0))
    {
        QSLogger::getInstance()->log (400, "Unable to start xdg-open for " + argument);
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
            QSLogger::getInstance()->log (400, "Refused to open the address " + url.toString (true));
            return false;
        }

        return startDesktopOpener (url.toString (true));
    }

    bool reveal (const juce::File& file) override
    {
        const auto folder = file.getParentDirectory();

        if (!folder.isDirectory())
            return false;

        return startDesktopOpener (folder.getFullPathName());
    }

    bool openFolder (const juce::File& folder) override
    {
        if (!folder.isDirectory())
            return false;

        return startDesktopOpener (folder.getFullPathName());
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
