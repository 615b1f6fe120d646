#pragma once

#include <juce_core/juce_core.h>

/*
    Hands web pages and folders to the desktop: the browser for a web address, the file manager
    for a file's folder. Everything that opens a page or shows a file goes through the one
    instance, so that the tests can put a recorder in its place (no browser runs in CI).

    The Linux back end starts xdg-open with the address or the folder as its own argument, without
    a shell: JUCE's launchInDefaultBrowser, startAsProcess and revealToUser hand a command line to
    /bin/sh -c, where a file name with shell characters would run as a command. Only http and
    https addresses are opened, only folders and plain local pages are handed over, and a file is
    revealed by opening its folder, never the file itself, so a launch can never run the target.
*/
class QSDesktopServices
{
public:
    virtual ~QSDesktopServices() = default;

    /** Opens an http or https page in the default browser; false when refused or not started. [message] */
    virtual bool openUrl (const juce::URL& url) = 0;

    /** Shows the file manager on the folder that holds the file (a folder shows its parent). [message] */
    virtual bool reveal (const juce::File& file) = 0;

    /** Shows the file manager on the folder itself; false for anything that is not a folder. [message] */
    virtual bool openFolder (const juce::File& folder) = 0;

    /** Opens a local page in the default browser: a regular ".html" file that is no link and not
        executable, so the launch cannot run it; false for anything else or when not started. [message] */
    virtual bool openLocalFile (const juce::File& page) = 0;

    /** Opens an address that carries a secret (a sign-in token) without it ever standing on a
        command line, which every local user can read in the process list: the address goes into
        a page of the user's own (mode 0600, in the program's private temporary folder) that sends
        the browser on to it, and that page is opened. The page is removed privatePageLifetimeMs
        after it was opened, or when the program ends if that comes first. [message] */
    bool openUrlThroughPrivatePage (const juce::URL& url);

    static constexpr int privatePageLifetimeMs = 60000;

    /** Whether the file is one openLocalFile hands over. [any] */
    static bool isOpenableLocalFile (const juce::File& page);

    /** The instance in use: the platform's unless a replacement was set. [message] */
    static QSDesktopServices& get();

    /** Replaces the platform's instance (not owned); null puts it back. [message, tests] */
    static void setInstance (QSDesktopServices* replacement);

    /** Whether the address is one the browser may be handed: http or https with a host. [any] */
    static bool isOpenableUrl (const juce::URL& url);
};
