#pragma once

#include <string>

/** One entry of the catalog's "search_index" table: a file or folder below the library folder. */
struct QSDatabaseSearchIndexFile
{
    /** Kinds of entry, the "is_preset" column. */
    static constexpr int kindFolder = 0;
    static constexpr int kindSampleLibrary = 1;
    static constexpr int kindPreset = 2;

    int id;
    /** Generation the entry belongs to: 1 or 2. */
    int searchIndex;
    /** Full path, UTF-8. */
    std::string path;
    /** The name shown and searched: the file or folder name without its extension, UTF-8. */
    std::string name;
    int isPreset;
};
