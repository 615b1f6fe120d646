#pragma once

#include <juce_core/juce_core.h>

/*
    Resolution of the asset paths that a preset names (impulse-response files, images): paths
    relative to the preset, with "\" read as "/", looked up first in the preset's folder and then
    in the sample folder.

    A preset comes from outside, so a path never leads out of the folder it is resolved against:
    "../" steps that climb above the folder, and absolute paths outside both folders, find
    nothing. The library manager's resolveAssetPath calls this with its preset and sample folders.
*/
namespace QSAssetPaths
{
/** The full path of the existing file (not a folder) that path names inside presetFolder, else
    inside sampleFolder; empty when there is none. An empty folder is skipped. [any] */
juce::String resolveAssetPath (const juce::String& path, const juce::File& presetFolder, const juce::File& sampleFolder);
} // namespace QSAssetPaths
