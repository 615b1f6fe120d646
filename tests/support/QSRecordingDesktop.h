#pragma once

#include "core/QSDesktopServices.h"

namespace qstest
{
/** Stands in for the desktop while it lives: records every page, reveal, folder and file it is handed
    instead of starting a browser or a file manager, and answers each with the given result. With
    nothingAnswers set, each launch then fails as xdg-open does on a desktop without a browser or a
    file manager: after the call, through the failure report the platform's back end makes. */
struct RecordingDesktop : QSDesktopServices
{
    RecordingDesktop() { QSDesktopServices::setInstance (this); }
    ~RecordingDesktop() override { QSDesktopServices::setInstance (nullptr); }

    bool openUrl (const juce::URL& url) override
    {
        urls.add (url.toString (true));
        failIfNothingAnswers (Failure::noBrowser, url.toString (false));
        return answer;
    }

    bool reveal (const juce::File& file) override
    {
        revealed.add (file);
        failIfNothingAnswers (Failure::noFileManager, file.getParentDirectory().getFullPathName());
        return answer;
    }

    bool openFolder (const juce::File& folder) override
    {
        openedFolders.add (folder);
        failIfNothingAnswers (Failure::noFileManager, folder.getFullPathName());
        return answer;
    }

    bool openLocalFile (const juce::File& page) override
    {
        localFiles.add (page);
        failIfNothingAnswers (Failure::noBrowser, page.getFullPathName());
        return answer;
    }

    /** Every argument the desktop was handed, as text. */
    juce::StringArray allArguments() const
    {
        auto all = urls;

        for (const auto* files : { &revealed, &openedFolders, &localFiles })
            for (const auto& f : *files)
                all.add (f.getFullPathName());

        return all;
    }

    void failIfNothingAnswers (Failure failure, const juce::String& subject)
    {
        if (nothingAnswers)
            QSDesktopServices::reportFailure (failure, subject);
    }

    bool answer = true;
    bool nothingAnswers = false;
    juce::StringArray urls;
    juce::Array<juce::File> revealed;
    juce::Array<juce::File> openedFolders;
    juce::Array<juce::File> localFiles;
};
} // namespace qstest
