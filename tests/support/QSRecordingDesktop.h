#pragma once

#include "core/QSDesktopServices.h"

namespace qstest
{
/** Stands in for the desktop while it lives: records every page, reveal, folder and file it is handed
    instead of starting a browser or a file manager, and answers each with the given result. */
struct RecordingDesktop : QSDesktopServices
{
    RecordingDesktop() { QSDesktopServices::setInstance (this); }
    ~RecordingDesktop() override { QSDesktopServices::setInstance (nullptr); }

    bool openUrl (const juce::URL& url) override
    {
        urls.add (url.toString (true));
        return answer;
    }

    bool reveal (const juce::File& file) override
    {
        revealed.add (file);
        return answer;
    }

    bool openFolder (const juce::File& folder) override
    {
        openedFolders.add (folder);
        return answer;
    }

    bool openLocalFile (const juce::File& page) override
    {
        localFiles.add (page);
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

    bool answer = true;
    juce::StringArray urls;
    juce::Array<juce::File> revealed;
    juce::Array<juce::File> openedFolders;
    juce::Array<juce::File> localFiles;
};
} // namespace qstest
