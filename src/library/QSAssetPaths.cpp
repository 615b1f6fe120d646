#include "QSAssetPaths.h"

namespace QSAssetPaths
{
namespace
{
juce::File findInside (const juce::File& folder, const juce::String& relativePath)
{
    if (folder == juce::File())
        return {};

    const auto candidate = folder.getChildFile (relativePath);

    if (!candidate.isAChildOf (folder) || !candidate.existsAsFile())
        return {};

    return candidate;
}
} // namespace

juce::String resolveAssetPath (const juce::String& path, const juce::File& presetFolder, const juce::File& sampleFolder)
{
    if (path.isEmpty())
        return {};

    const auto relativePath = path.replaceCharacter ('\\', '/');

    for (const auto& folder : { presetFolder, sampleFolder })
    {
        const auto found = findInside (folder, relativePath);

        if (found != juce::File())
            return found.getFullPathName();
    }

    return {};
}
} // namespace QSAssetPaths
