#pragma once

#include <juce_data_structures/juce_data_structures.h>

/*
    The maker's site: one address (scheme and host, an optional port, no trailing slash) for the
    versions document, the store's API and the account pages, kept in the user settings as
    "storeSiteAddress".

    Only https is taken, or plain http to a loopback host (the tests' own server): the site's
    answers carry the login token and decide what the program downloads and opens, so they never
    travel in clear over a network. A setting that is not such an address is logged and the
    default site is used in its place.
*/
namespace QSStoreSite
{
inline constexpr const char* defaultAddress = "https://store.tenvorick.example";

/** Whether the host (as juce::URL::getDomain gives it) is this computer's loopback. [any] */
bool isLoopbackHost (const juce::String& host);

/** Whether the text is a usable site address under the rule above. [any] */
bool isAcceptedAddress (const juce::String& address);

/** Whether the status asks the client to go to the "Location" header's address. [any] */
bool isRedirect (int status);

/** The header's value whatever the case of its name; empty when it is absent. [any] */
juce::String findHeader (const juce::StringPairArray& headers, const juce::String& name, bool& present);

/** The address a redirect's "Location" names, absolute or relative to the address it came from. [any] */
juce::URL resolveLocation (const juce::URL& from, const juce::String& location);

/** The site address of the settings (a null set gives the default), without a trailing slash. [any] */
juce::String getAddress (juce::PropertySet* userSettings);
} // namespace QSStoreSite
