#pragma once

#include <juce_core/juce_core.h>

/** What every opening and loading operation of the library manager returns. */
struct QSOpenResult
{
    /** The file or folder that was opened or loaded. */
    juce::URL firstUrl;
    /** The library the load belongs to; empty when the operation does not set it. */
    juce::URL libraryUrl;
    bool success = false;
    /** The loaded preset file lies inside the program's temporary folder. */
    bool inTemporaryFolder = false;
};

/** How a load was started; verification reads it. */
namespace QSLoadOrigin
{
constexpr int none = 1;
constexpr int hostState = 2;
constexpr int user = 3;
constexpr int commandLine = 4;
} // namespace QSLoadOrigin
