#pragma once

#include <juce_graphics/juce_graphics.h>

class QSFileManager;

/** The pictures a preset's performance view names (knob skins, images, film strips, button
    images), found as every asset path is: "\" read as "/", the preset folder before the sample
    folder, regular files of bounded size only. */
namespace QSElementImages
{
/** The decoded picture, through the image cache; a null image when the path finds none. [message] */
juce::Image load (QSFileManager* fileManager, const juce::String& path);

/** An `aspectRatioMode`: "stretch" (any case, blanks around it) stretches, anything else only
    ever reduces, keeping the proportions and centring. [any] */
juce::RectanglePlacement placementFor (const juce::String& aspectRatioMode);
} // namespace QSElementImages
