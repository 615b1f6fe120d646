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

    A launch that fails is never silent: xdg-open that cannot be started, or that ends with an
    error because no browser or file manager answered, and a folder that is not there, are logged
    and told to the user through the failure listeners (the editor shows them as a message). An
    xdg-open that ends late, after a browser it started has run, is not taken for a failure.
*/
class QSDesktopServices
{
public:
    virtual ~QSDesktopServices() = default;

    /** Why a page or a folder did not open, each with its own text for the user. */
    enum class Failure
    {
        noBrowser, // xdg-open could not be started or no browser took the page
        noFileManager, // xdg-open could not be started or no file manager took the folder
        missingFolder, // the folder to show is not there
        refused // not a page or a file that may be handed to the desktop
    };

    /** Hears the failures, to tell the user. [message] */
    class FailureListener
    {
    public:
        virtual ~FailureListener() = default;
        /** True when the message was shown to the user: no further listener is asked then. */
        virtual bool desktopOpenFailed (const juce::String& message) = 0;
    };

    /** Listeners are asked newest first, until one shows the message. A listener added for an
        owner (the processor whose editor it is) is asked first for the failures of the requests
        made for that owner (see ScopedRequestOwner), so that with two editors open a failure is
        told in the one it concerns; the others are asked only when none of the owner's showed
        it (its editor is hidden), and for requests made for nobody. Adding a listener again
        gives it the new owner. [message] */
    static void addFailureListener (FailureListener* listener, const void* owner = nullptr);
    static void removeFailureListener (FailureListener* listener);

    /** While it lives, the requests made on the message thread are made for that owner (the
        processor whose screen or library asks; null for nobody), and their failures are told to
        that owner's listeners, also those found after the call, when an xdg-open ends with an
        error. Scopes nest. [message] */
    class ScopedRequestOwner
    {
    public:
        explicit ScopedRequestOwner (const void* owner);
        ~ScopedRequestOwner();

    private:
        const void* previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedRequestOwner)
    };

    /** The text the user reads for a failure; the subject is the page or folder meant. [any] */
    static juce::String describeFailure (Failure failure, const juce::String& subject);

    /** Logs the failure and tells the listeners later, on the message thread, never from inside
        the call that failed. The failure is one of the request owner's in scope when called on
        the message thread, else of nobody's. [any] */
    static void reportFailure (Failure failure, const juce::String& subject);
    /** The same for a request made for that owner. [any] */
    static void reportFailure (Failure failure, const juce::String& subject, const void* owner);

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
        the browser on to it, and that page is opened. The page is removed lifetimeMs after it was
        opened (long enough for a browser that is slow to start), or when the program ends if that
        comes first. [message] */
    bool openUrlThroughPrivatePage (const juce::URL& url, int lifetimeMs = privatePageLifetimeMs);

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
