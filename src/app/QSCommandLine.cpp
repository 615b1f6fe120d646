/*
 * Turns texts that name files into URLs for an opener callback. A first launch's arguments and the
 * lines of a hand-over both end in findOpenableFile, which checks the extension before it looks at
 * the disk, so the two meet the same test. makeHandOverText applies no such test: it only makes
 * paths absolute and leaves the judging to the receiver.
 */
#include "app/QSCommandLine.h"

namespace QSCommandLine
{
namespace
{
const char* const openableExtensions[] = { ".qsbundle", ".qspreset", ".qslibrary", ".zip" };
const char* const quoteCharacters = "\"'";
} // namespace

juce::String trimQuotes (const juce::String& text)
{
    // Each end is trimmed on its own, so an unpaired quote goes too, while the one inside
    // Bob's.zip stays.
    return text.trimCharactersAtStart (quoteCharacters).trimCharactersAtEnd (quoteCharacters);
}

juce::File findOpenableFile (const juce::String& text, const juce::File& workingFolder)
{
    const auto name = trimQuotes (text);

    bool accepted = false;
    for (const auto* extension : openableExtensions)
        accepted = accepted || name.endsWithIgnoreCase (extension);

    if (!accepted)
        return {};

    // An absolute name replaces the working folder: /a/kit.zip stays /a/kit.zip whatever the
    // folder is.
    const auto file = workingFolder.getChildFile (name);

    if (file.getFullPathName().isEmpty() || !file.exists())
        return {};

    return file;
}

bool openFile (const juce::String& text, const juce::File& workingFolder, const std::function<void (const juce::URL&)>& opener)
{
    const auto file = findOpenableFile (text, workingFolder);

    if (file == juce::File())
        return false;

    opener (juce::URL (file));
    return true;
}

void openFirstAccepted (const juce::StringArray& arguments, const juce::File& workingFolder,
                        const std::function<void (const juce::URL&)>& opener)
{
    for (const auto& argument : arguments)
        if (openFile (argument, workingFolder, opener))
            return;
}

juce::String makeHandOverText (const juce::StringArray& arguments, const juce::File& workingFolder)
{
    juce::StringArray paths;

    for (const auto& argument : arguments)
    {
        const auto name = trimQuotes (argument);

        // The receiver splits the text at line breaks, so a name holding one would arrive as two
        // wrong paths.
        if (name.isNotEmpty() && !name.containsAnyOf ("\r\n"))
            paths.add (workingFolder.getChildFile (name).getFullPathName());
    }

    return paths.joinIntoString ("\n");
}

void openHandedOver (const juce::String& text, const std::function<void (const juce::URL&)>& opener)
{
    juce::StringArray paths;

    // Quotes are trimmed only for this test; the line is added as it came, since findOpenableFile
    // trims it again.
    for (const auto& line : juce::StringArray::fromLines (text))
        if (juce::File::isAbsolutePath (trimQuotes (line)))
            paths.add (line);

    // The paths are absolute, so the folder they would be resolved against plays no part.
    openFirstAccepted (paths, juce::File::getCurrentWorkingDirectory(), opener);
}
} // namespace QSCommandLine
