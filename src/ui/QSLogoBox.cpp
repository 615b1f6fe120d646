/*
 * Paints the logo at a fixed size in the middle of a translucent box that lets mouse clicks
 * through.
 */
#include "ui/QSLogoBox.h"

#include <BinaryData.h>

QSLogoBox::QSLogoBox()
{
    setInterceptsMouseClicks (false, false);
}

juce::Rectangle<int> QSLogoBox::getLogoArea() const
{
    // A box 40 wide puts the logo at (40 - 26) / 2 = 7.
    return { (getWidth() - logoWidth) / 2, (getHeight() - logoHeight) / 2, logoWidth, logoHeight };
}

void QSLogoBox::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.55f));

    const auto logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);
    g.drawImage (logo, getLogoArea().toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
