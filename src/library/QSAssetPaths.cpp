/*
 * Absolute paths are checked once and relative ones per folder through findFrom; both end in
 * isReadableAsset, so the type and size limits hold either way.
 */
#include "QSAssetPaths.h"

#include "core/QSFileUtilities.h"

namespace QSAssetPaths
{
namespace
{
bool isReadableAsset (const juce::File& file)
{
    return isRegularFile (file) && file.getSize() <= maximumFileSize;
}

juce::File findFrom (const juce::File& folder, const juce::String& relativePath)
{
    if (folder == juce::File())
        return {};

    const auto candidate = folder.getChildFile (relativePath);

    if (!isReadableAsset (candidate))
        return {};

    return candidate;
}
} // namespace

juce::String resolveAssetPath (const juce::String& path, const juce::File& presetFolder, const juce::File& sampleFolder)
{
    if (path.isEmpty())
        return {};

    // Converted before the absolute test, so "\Images\a.png" is tested as "/Images/a.png".
    const auto slashed = path.replaceCharacter ('\\', '/');

    if (juce::File::isAbsolutePath (slashed))
    {
        const juce::File file (slashed);
        return isReadableAsset (file) ? file.getFullPathName() : juce::String();
    }

    // A file that fails the check in the preset's folder does not end the search: the sample
    // folder is still tried.
    for (const auto& folder : { presetFolder, sampleFolder })
    {
        const auto found = findFrom (folder, slashed);

        if (found != juce::File())
            return found.getFullPathName();
    }

    return {};
}
} // namespace QSAssetPaths
