#pragma once

#include "library/database/QSDatabaseSampleLibrary.h"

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

    /** Shows the preset chooser ("CHOOSE PRESET", 320 x 300, closing other dialogs) with the
        library's presets; a click loads that preset through QSFileManager::loadPresetFromUrl with
        the library URL and the list, and closes the chooser. */
    virtual void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) = 0;

    /** Shows the library chooser ("CHOOSE SAMPLE LIBRARY", 320 x 300, closing other dialogs) with
        a store product's libraries; a click opens that library's file URL through
        QSFileManager::openFileWithInstallPrompt (asking, origin 3) and closes the chooser. */
    virtual void showChooseProductLibrary (const juce::Array<QSDatabaseSampleLibrary>& libraries) = 0;

    /** The editor refreshes itself after a preset was unloaded. */
    virtual void refreshAfterPresetLoad() { }
};
