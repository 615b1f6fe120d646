#pragma once

#include <juce_core/juce_core.h>

/** One row of the catalog's "temp_directories" table. Key -1: no such row. */
struct QSDatabaseTempDirectory
{
    int tempDirectoryId = -1;
    /** Full path of a temporary folder. */
    juce::String path;
    /** When the folder was last recorded, in milliseconds since 1970-01-01 UTC. */
    juce::int64 createdAt = 0;
};
