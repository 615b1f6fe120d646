#pragma once

#include <juce_core/juce_core.h>

/** One row of the catalog's "presets" table. A key of -1 means "no such row". */
struct QSDatabasePreset
{
    int presetId = -1;
    /** Key of the library row the preset belongs to, -1 for none. */
    int sampleLibraryId = -1;
    /** The preset file's name without extension. */
    juce::String name;
    /** The ".qspreset" file. */
    juce::URL fileUrl;
    juce::URL coverArtUrl;
    juce::String productId;
    juce::MemoryBlock appleBookmark;
    bool isFavorite = false;
};
