#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*
    What the desktop program opens from its command line and from a second launch: a preset,
    bundle, library archive or zip named by one text. The program's own arguments are tried one
    at a time and the first accepted name wins. A second launch resolves each of its arguments in
    its own working folder and hands the absolute paths over, one per line; the running program
    tries them by the same rule, so a second launch opens what a first launch with the same
    arguments in the same folder would. Whether the library manager then loads it is its own
    business.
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

/** The text a second launch hands to the running program: each argument trimmed of its quotes
    and resolved against the second launch's working folder, as an absolute path on a line of its
    own, in order. An argument that is empty once trimmed or holds a line break is left out. [any] */
juce::String makeHandOverText (const juce::StringArray& arguments, const juce::File& workingFolder);

/** The running program's side: the absolute paths of a hand-over text tried in order as the
    program's own arguments are, the first accepted opened. A line that is not an absolute path
    is skipped: resolving it here would use the wrong working folder. [message] */
void openHandedOver (const juce::String& text, const std::function<void (const juce::URL&)>& opener);
} // namespace QSCommandLine
