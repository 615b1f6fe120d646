#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*
    The dialogs the library manager shows through the active editor. The editor implements this
    and hands itself to the library manager while it is open; without it there is no editor and
    nothing can be shown. All calls arrive on the message thread.
*/
class QSLibraryDialogs
{
public:
    virtual ~QSLibraryDialogs() = default;

    /** A yes/no question ("Yes", "No"); answer is called with the choice once it is made. */
    virtual void askYesNo (const juce::String& question, std::function<void (bool)> answer) = 0;

    /** Shows the minimum-version dialog (350 x 160, over open dialogs) when the running program is
        older than minimumVersion. True when it was shown. */
    virtual bool showMinimumVersionIfNeeded (const juce::String& minimumVersion) = 0;

    /** Shows the sample-loading dialog again, reset, so that its list of failed samples is seen. */
    virtual void showSampleLoading() = 0;

    /** Shows the find-missing-library dialog (320 x 250, over open dialogs) for that library. */
    virtual void showFindMissingLibrary (const juce::URL& libraryUrl) = 0;

    /** The editor refreshes itself after a preset was unloaded. */
    virtual void refreshAfterPresetLoad() { }
};
