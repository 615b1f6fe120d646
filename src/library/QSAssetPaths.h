#pragma once

#include <juce_core/juce_core.h>

/*
    Resolution of the asset paths that a preset names (impulse-response files, images).

    An absolute path is taken as written: users point their own presets at impulse responses and
    images anywhere on their disk. A relative path, with "\" read as "/", is looked up first from the
    preset's folder and then from the sample folder; it may step up ("../Images" beside the presets is
    how libraries keep their artwork), which reaches no further than an absolute path already does.

    Since a preset may come from anywhere, what is found must be a regular file (no folder, FIFO or
    device, whose reading could hang or never end) of at most maximumFileSize bytes. The library
    manager's resolveAssetPath calls this with its preset and sample folders.
*/
namespace QSAssetPaths
{
/** The largest asset file that is read; an impulse response or image beyond it is not found. */
inline constexpr juce::int64 maximumFileSize = (juce::int64) 128 * 1024 * 1024;

/** The full path of the regular file, at most maximumFileSize bytes, that path names: as written
    when it is absolute, else from presetFolder, else from sampleFolder; empty when there is
    none. An empty folder is skipped. [any] */
juce::String resolveAssetPath (const juce::String& path, const juce::File& presetFolder, const juce::File& sampleFolder);
} // namespace QSAssetPaths
