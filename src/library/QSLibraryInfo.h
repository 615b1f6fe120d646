#pragma once

#include "QSVersion.h"

#include <juce_core/juce_core.h>

/*
    The library info file "QSLibraryInfo.xml" that a sample-library folder (a plain folder or a
    ".qsbundle" folder) may carry: one QuorelSamplerLibraryInfo element with the library's name,
    store product id, cover art (relative to the folder) and version. Attributes and children
    written by others survive an update. Also the test that tells whether a path is a library.

    The library manager exposes these as its own statics; the catalog calls them directly.
*/
class QSLibraryInfo
{
public:
    /** True for an existing folder holding a file (not a folder) "QSLibraryInfo.xml", and for any
        path whose extension is ".qslibrary" or ".qsbundle" (any case; the path need not exist). [any] */
    static bool isSampleLibrary (const juce::File& path);

    /** Writes or updates the folder's info file. Refuses (false, nothing written) a path that is
        neither an existing folder nor named "*.qsbundle". The name is always set; the product id
        only when non-empty; the cover art when it is a local file with a non-empty path relative to
        the folder; the version when it is not 0.0.0. A failed write is logged at level 400. [any] */
    static bool writeLibraryInfo (const juce::File& folder, const juce::String& name, const juce::String& productId,
                                  const juce::URL& coverArtUrl, const QSVersion& version);

    /** Reads the folder's info file into the outputs; an output whose attribute is absent (or a
        missing or foreign file) stays as it was. Logs nothing. [any] */
    static void readLibraryInfo (const juce::File& folder, juce::String& name, juce::String& productId, juce::URL& coverArtUrl,
                                 QSVersion& version);

    static constexpr const char* rootElementName = "QuorelSamplerLibraryInfo";
};
