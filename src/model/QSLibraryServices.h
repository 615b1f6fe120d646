#pragma once

#include <juce_core/juce_core.h>

/*
    What the instrument model asks of the library manager while a preset is read: where the
    problems found in the preset's content go (the loading messages that the loading dialog shows
    once loading ends), and where the preset's asset files lie.

    The library manager implements it. The model holds a pointer that may be null (no library
    manager yet, or a model built on its own in a test); then messages only reach the log and no
    asset path resolves.
*/
class QSLibraryServices
{
public:
    virtual ~QSLibraryServices() = default;

    /** Appends one error line to the loading messages. Never fails. [message] */
    virtual void addLoadingMessage (const juce::String& message) = 0;

    /** The full path of an existing asset file named by a preset-relative path, or empty when
        there is no such file. [message] */
    virtual juce::String resolveAssetPath (const juce::String& path) const = 0;
};
