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
} // namespace QSElementImages
