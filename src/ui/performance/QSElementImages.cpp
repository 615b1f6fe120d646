/*
 * Turns a path or a mode word from a preset into a JUCE picture or placement, answering an
 * unresolved path with a null image.
 */
#include "ui/performance/QSElementImages.h"

#include "library/QSFileManager.h"

namespace QSElementImages
{
juce::Image load (QSFileManager* fileManager, const juce::String& path)
{
    if (fileManager == nullptr || path.isEmpty())
        return {};

    const auto resolved = fileManager->resolveAssetPath (path);
    return resolved.isEmpty() ? juce::Image() : juce::ImageCache::getFromFile (juce::File (resolved));
}

juce::RectanglePlacement placementFor (const juce::String& aspectRatioMode)
{
    // Without "stretch", in a square of 100 a 200 by 100 picture shrinks to 100 by 50, and a 50 by
    // 50 one keeps its size.
    return aspectRatioMode.toLowerCase().trim() == "stretch"
               ? juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
               : juce::RectanglePlacement (juce::RectanglePlacement::onlyReduceInSize);
}
} // namespace QSElementImages
