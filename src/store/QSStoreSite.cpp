/*
 * Decides which store address the program uses and supplies the small HTTP rules for following
 * redirects. getAddress() reads the user's setting, tests it with isAcceptedAddress() and falls
 * back to the default; the other functions work on their arguments alone.
 */
#include "store/QSStoreSite.h"

#include "core/QSLogger.h"
#include "processor/QSProcessorSettings.h"

namespace QSStoreSite
{
bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

bool isAcceptedAddress (const juce::String& address)
{
    const juce::URL url (address);
    const auto scheme = url.getScheme().toLowerCase();
    const auto host = url.getDomain().toLowerCase();

    if (host.isEmpty() || url.getSubPath().isNotEmpty() || address.containsAnyOf ("?#@ \t\r\n"))
        return false;

    if (!address.startsWithIgnoreCase (scheme + "://"))
        return false;

    return scheme == "https" || (scheme == "http" && isLoopbackHost (host));
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header names ignore case, and the first match wins. The flag tells a header with an empty value
// from a missing one.
juce::String findHeader (const juce::StringPairArray& headers, const juce::String& name, bool& present)
{
    const auto& keys = headers.getAllKeys();

    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase (name))
        {
            present = true;
            return headers.getAllValues()[i];
        }

    present = false;
    return {};
}

juce::URL resolveLocation (const juce::URL& from, const juce::String& location)
{
    if (location.startsWithIgnoreCase ("https://") || location.startsWithIgnoreCase ("http://"))
        return juce::URL (location);

    const auto text = from.toString (false);
    const auto pathStart = text.indexOf (text.indexOf ("://") + 3, "/");
    const auto origin = pathStart < 0 ? text : text.substring (0, pathStart);

    if (location.startsWithChar ('/'))
        return juce::URL (origin + location);

    return juce::URL (text.upToLastOccurrenceOf ("/", true, false) + location);
}

juce::String getAddress (juce::PropertySet* userSettings)
{
    if (userSettings == nullptr)
        return defaultAddress;

    auto address = userSettings->getValue (QSSettingKeys::storeSiteAddress).trim();

    // Trailing slashes go before the tests, so a setting of slashes alone ends up empty and means
    // the default.
    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    if (address.isEmpty())
        return defaultAddress;

    if (!isAcceptedAddress (address))
    {
        QSLogger::getInstance()->log (400, "The store site address " + address.quoted()
                                               + " is neither https nor http to this computer; using " + defaultAddress);
        return defaultAddress;
    }

    return address;
}
} // namespace QSStoreSite
