#pragma once

#include "library/QSVersion.h"

#include <juce_core/juce_core.h>

/** One row of the catalog's "sample_libraries" table. A key of -1 means "no such row". */
struct QSDatabaseSampleLibrary
{
    int sampleLibraryId = -1;
    juce::String name;
    /** The library folder (a plain folder or a ".qsbundle" folder). */
    juce::URL fileUrl;
    juce::URL coverArtUrl;
    /** 0.0.0 when unknown. */
    QSVersion version;
    /** Store product id in decimal; empty when the library belongs to no product. */
    juce::String productId;
    /** Opaque file-bookmark bytes, stored and returned unchanged; empty when none. */
    juce::MemoryBlock appleBookmark;
    bool isFavorite = false;
};
