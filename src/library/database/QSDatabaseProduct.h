#pragma once

#include "library/QSVersion.h"

#include <juce_core/juce_core.h>

/** One row of the catalog's "products" table: a product of the online store. Key -1: no such row. */
struct QSDatabaseProduct
{
    int id = -1;
    /** The store's product id; at most one row per store id. */
    int productId = -1;
    juce::String name;
    QSVersion latestVersion;
    QSVersion downloadedVersion;
    juce::URL coverArtUrl;
    juce::String shortDescription;
    juce::String longDescription;
    float price = 0.0f;
    juce::String publisherName;
    int publisherId = -1;
    /** Release time as the store client supplies it; 0 when none was supplied. */
    juce::int64 releaseDate = 0;
    juce::URL onlineUrl;
    bool forPatronsOnly = false;
    juce::String installationDirectory;
    bool preserveArchiveHierarchy = false;
};
