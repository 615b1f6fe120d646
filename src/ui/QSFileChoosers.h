#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/*
    The file choosers of the editor and its dialogs, behind one small interface. Every chooser is
    asynchronous (juce::FileChooser::launchAsync): a plug-in host's run loop must not be entered
    again by a modal loop of ours. Tests put their own answers in its place.
*/
class QSFileChoosers
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialFileOrFolder;
        juce::String patterns;
        /** juce::FileBrowserComponent flags. */
        int flags = 0;
        /** False where the platform's dialog cannot do what is asked (files and folders at once). */
        bool useNativeDialog = true;
    };

    /** Called with the chosen files, or an empty list when the user cancelled. */
    using Callback = std::function<void (const juce::Array<juce::File>&)>;

    virtual ~QSFileChoosers() = default;

    /** Shows the chooser; the callback runs on the message thread once the user has chosen. Only
        one chooser is open at a time: a new request replaces an open one. [message] */
    virtual void choose (const Request& request, Callback callback) = 0;

    /** choose for callers that take one file: chosen gets the first, and a cancelled chooser (no
        file, or the empty one) calls nothing. [message] */
    void chooseFile (const Request& request, std::function<void (const juce::File&)> chosen);

    /** The platform's choosers. */
    static std::unique_ptr<QSFileChoosers> createDefault();

    /** The choosers of the editor that shows the component (a dialog on its overlay), so that
        one chooser is open at a time and tests answer them all; outside an editor, the platform's,
        made into fallback on first use. [message] */
    static QSFileChoosers& findFor (juce::Component& component, std::unique_ptr<QSFileChoosers>& fallback);
};
