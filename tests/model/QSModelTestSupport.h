#pragma once

#include "core/QSLogger.h"
#include "model/QSLibraryServices.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>

namespace qstest
{
/** Records the loading messages that reach it and resolves asset paths from a fixed table. */
class RecordingLibraryServices : public QSLibraryServices
{
public:
    void addLoadingMessage (const juce::String& message) override { messages.add (message); }

    juce::String resolveAssetPath (const juce::String& path) const override
    {
        const auto found = assets.find (path);
        return found != assets.end() ? found->second : juce::String();
    }

    juce::StringArray messages;
    std::map<juce::String, juce::String> assets;
};

/** A tree from inline XML; the test fails loudly when the text is no XML. */
inline juce::ValueTree treeFromXml (const juce::String& xml)
{
    auto tree = juce::ValueTree::fromXml (xml);
    jassert (tree.isValid());
    return tree;
}

/** Lines of the current log file that contain text (the test thread is the message thread). */
inline juce::StringArray logLinesContaining (const juce::String& text)
{
    juce::StringArray lines, result;

    if (auto* logger = QSLogger::getInstance())
        lines.addLines (logger->getLogText());

    for (const auto& line : lines)
        if (line.contains (text))
            result.add (line);

    return result;
}
} // namespace qstest
