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
} // namespace QSCommandLine
