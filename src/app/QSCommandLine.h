#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*
    What the desktop program opens from its command line and from a second launch: a preset,
    bundle, library archive or zip named by one text. The program's own arguments are tried one
    at a time and the first accepted name wins; a second launch's whole parameter text is one
    name. Whether the library manager then loads it is its own business.
*/
namespace QSCommandLine
{
/** The text with the double quotes and apostrophes at its start, then at its end, taken off. [any] */
juce::String trimQuotes (const juce::String& text);

/** The file or folder the text names when the program accepts it: one of the openable extensions
    (in any case), resolved against the working folder, something existing there. Otherwise an
    empty File. [any] */
juce::File findOpenableFile (const juce::String& text, const juce::File& workingFolder);

/** Hands the accepted name to the opener as a file URL and answers true; false, without calling
    the opener, when the text is not accepted. [message] */
bool openFile (const juce::String& text, const juce::File& workingFolder, const std::function<void (const juce::URL&)>& opener);

/** The first argument that openFile accepts is opened; the later ones are never tried. [message] */
void openFirstAccepted (const juce::StringArray& arguments, const juce::File& workingFolder,
                        const std::function<void (const juce::URL&)>& opener);
} // namespace QSCommandLine
