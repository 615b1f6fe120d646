/*
 * Draws background and text through the current look and feel, so the button follows its styling,
 * and takes the background colour from the toggle state.
 */
#include "ui/QSOutlineButton.h"

void QSOutlineButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const auto background = findColour (getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    lf.drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    lf.drawButtonText (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The frame comes last because the background would otherwise paint over it; it follows the
    // button's rectangular bounds, whatever shape the look and feel draws.
    g.setColour (findColour (outlineColourId));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

void QSOutlineButton::setGreyColours()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffffff));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xff555555));
    setColour (outlineColourId, juce::Colour (0xff808080));
}
